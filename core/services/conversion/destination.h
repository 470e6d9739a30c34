#pragma once
// Where a conversion's material goes, as the core sees it: the connection, the provider and the
// address, and where the text is processed. The AI layer resolves a connection into this.
#include <string>

#include "store/codecs.h"

namespace qm::services {

struct AiDestination {
  std::string connection_id;
  std::string provider;
  std::string endpoint;  // scheme, host and port
  store::AiReach endpoint_reach = store::AiReach::Remote;
  bool runs_elsewhere = false;  // the server hands the text on to a model elsewhere

  // A model that runs elsewhere makes any address remote.
  store::AiReach reach() const { return runs_elsewhere ? store::AiReach::Remote : endpoint_reach; }
};

}  // namespace qm::services
