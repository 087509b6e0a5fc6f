// The conversation controller of the direct service side. Its state and operations arrive with
// the direct service side; until then the application holds no controller.
#pragma once

namespace orv::controller {

class Controller {
 public:
  virtual ~Controller() = default;
};

}  // namespace orv::controller
