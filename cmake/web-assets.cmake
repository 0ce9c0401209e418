# Embedded web assets: a Node step turns a web build output folder into a C++
# asset table (tools/web-assets/embed.mjs). It runs on every build but rewrites
# its output only when the folder changed; a missing folder gives an empty table.
find_program(VELMORA_NODE node REQUIRED)

# Adds the table of `folder` to `target`, returned by the C++ function `function`.
function(velmora_embed_web_assets target folder function)
  string(MAKE_C_IDENTIFIER ${function} stem)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/${stem}.cpp)
  add_custom_target(${target}_${stem}
    COMMAND ${VELMORA_NODE} ${CMAKE_SOURCE_DIR}/tools/web-assets/embed.mjs ${folder} ${out} ${function}
    BYPRODUCTS ${out}
    COMMENT "Embedding ${folder}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  add_dependencies(${target} ${target}_${stem})
endfunction()
