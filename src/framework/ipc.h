#pragma once
// Calls from a web view into the program, as the framework hands them over.
// Arguments and answers travel as JSON text so their key order survives.
#include <functional>
#include <string>

namespace velmora::framework {

// Who made a call, as the framework itself saw it; never what the page claims.
struct Caller {
  std::string window_label;  // "main"
  std::string origin;        // "velmora://localhost" for the embedded app
};

struct InvokeReply {
  bool ok = false;
  // ok: the answer's JSON. Otherwise the rejection's JSON: an object
  // {"code","message"} from a command, or a JSON string from the framework.
  std::string json;
};

// Called exactly once per call, from any thread.
using Responder = std::function<void(InvokeReply)>;

// Must return at once; the answer goes through the responder.
using InvokeHandler =
    std::function<void(std::string name, std::string args_json, Caller caller, Responder reply)>;

}  // namespace velmora::framework
