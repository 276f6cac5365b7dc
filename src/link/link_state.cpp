#include "ports/serial_port.h"

namespace toblix {

LinkState& CurrentLink() noexcept {
  static LinkState state;
  return state;
}

}  // namespace toblix
