#include "link/link_state.h"

namespace toblix {

LinkState& CurrentLink() noexcept {
  static LinkState state;
  return state;
}

}  // namespace toblix
