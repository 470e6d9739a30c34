#include "services/conversion/record_json.h"

namespace qm::services::record_json {

Decoded<void> read_record(const json::Value& v, std::string_view record,
                          std::span<const Member> members) {
  if (v.is_array()) {
    // Values in member order; members past the end of a shorter array keep their defaults
    // when they are optional.
    const size_t given = v.size();
    for (size_t i = 0; i < members.size(); ++i) {
      if (i < given) {
        QM_TRY(members[i].read(v[i]));
      } else if (members[i].required) {
        return make_err("invalid length " + std::to_string(given) + ", expected struct " +
                        std::string(record) + " with " + std::to_string(members.size()) +
                        " elements");
      }
    }
    if (given > members.size()) {
      return make_err("invalid length " + std::to_string(given) +
                      ", expected fewer elements in array");
    }
    return {};
  }
  if (!v.is_object())
    return make_err(json::decode::invalid_type(v, "struct " + std::string(record)));
  // Values are read in the order the object gives them, so that a value of the wrong type is
  // reported where it stands; what is missing is known only at the end.
  std::vector<bool> seen(members.size(), false);
  for (auto it = v.begin(); it != v.end(); ++it) {
    for (size_t i = 0; i < members.size(); ++i) {
      if (members[i].key != it.key()) continue;
      QM_TRY(members[i].read(it.value()));
      seen[i] = true;
      break;
    }
  }
  for (size_t i = 0; i < members.size(); ++i) {
    if (members[i].required && !seen[i]) {
      return make_err(json::decode::Fields::missing(members[i].key));
    }
  }
  return {};
}

Decoded<void> read_value(const json::Value& v, std::string& out) {
  QM_TRY_ASSIGN(out, json::decode::text(v));
  return {};
}

Decoded<void> read_value(const json::Value& v, bool& out) {
  QM_TRY_ASSIGN(out, json::decode::boolean(v));
  return {};
}

}  // namespace qm::services::record_json
