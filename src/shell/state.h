// Managed state: one shared instance per type, looked up by type.
#pragma once

#include <any>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace shell {

class StateRegistry {
 public:
  // A second registration of the same type is a programming error: start-up stops.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    const auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)), std::move(state));
    if (!inserted) {
      std::fputs("A state type was registered twice.\n", stderr);
      std::abort();
    }
  }

  template <class T>
  std::shared_ptr<T> get() const {
    const auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  std::unordered_map<std::type_index, std::any> states_;
};

}  // namespace shell
