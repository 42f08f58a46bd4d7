#include "tests/platform/backend.h"

namespace conformance {

// Built without the Qt window: the table runs on the bench alone.
std::unique_ptr<Backend> MakeQtBackend() {
  return nullptr;
}

}  // namespace conformance
