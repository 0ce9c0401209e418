# The Windows build has no libsodium yet: signatures never verify there, so
# no update is ever installed.
