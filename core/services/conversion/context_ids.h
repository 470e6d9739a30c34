#pragma once
// The contexts an item of a conversion's material comes from.
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace qm::services {

// Nearly every item of a material comes from the one context it was read from, and a material
// holds tens of thousands of items: copies share one list, which is never changed once made,
// instead of each allocating its own.
class ContextIds {
 public:
  ContextIds() = default;
  // Implicit, so that a list of ids can be given wherever the contexts are.
  ContextIds(std::vector<std::string> ids)  // NOLINT(google-explicit-constructor)
      : ids_(ids.empty() ? nullptr
                         : std::make_shared<const std::vector<std::string>>(std::move(ids))) {}
  ContextIds(std::initializer_list<std::string> ids) : ContextIds(std::vector<std::string>(ids)) {}

  const std::vector<std::string>& list() const { return ids_ ? *ids_ : kNone; }
  auto begin() const { return list().begin(); }
  auto end() const { return list().end(); }
  bool empty() const { return list().empty(); }
  size_t size() const { return list().size(); }
  const std::string& front() const { return list().front(); }

  friend bool operator==(const ContextIds& a, const ContextIds& b) { return a.list() == b.list(); }

 private:
  static inline const std::vector<std::string> kNone;
  std::shared_ptr<const std::vector<std::string>> ids_;
};

}  // namespace qm::services
