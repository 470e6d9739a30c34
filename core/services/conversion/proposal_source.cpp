/*
 * Converts the sources and findings of proposals to and from JSON text. Reading goes through a
 * member table that read_record fills in place, and writing emits the same keys by hand, so a
 * renamed or added field must change on both sides.
 */
#include "services/conversion/proposal_source.h"

#include <array>

namespace qm::services {

using record_json::Decoded;
using record_json::field;
using record_json::Member;

// The table order matters, since a record given as an array is read by position. All five members
// are required.
Decoded<void> read_value(const json::Value& v, ProposalSource& out) {
  const std::array<Member, 5> m{field("tag", out.tag), field("source_type", out.source_type),
                                field("id", out.id), field("rev", out.rev),
                                field("contexts", out.contexts)};
  return record_json::read_record(v, "ProposalSource", m);
}

// In array form ["k", "m"] reads as kind "k" and message "m".
Decoded<void> read_value(const json::Value& v, Finding& out) {
  const std::array<Member, 2> m{field("kind", out.kind), field("message", out.message)};
  return record_json::read_record(v, "Finding", m);
}

CoreResult<std::vector<ProposalSource>> parse_proposal_sources(std::string_view text) {
  return record_json::parse_list<ProposalSource>(text);
}

CoreResult<std::vector<Finding>> parse_findings(std::string_view text) {
  return record_json::parse_list<Finding>(text);
}

void write_sources(json::Writer& w, const std::vector<ProposalSource>& list) {
  w.array(list, [](json::Writer& out, const ProposalSource& s) {
    out.begin_object();
    out.field("tag", s.tag);
    out.field("source_type", s.source_type);
    out.field("id", s.id);
    out.field("rev", s.rev);
    // The key is written even when the list is empty, because reading fails without it.
    out.key("contexts").array(s.contexts, [](json::Writer& o, const std::string& c) {
      o.string(c);
    });
    out.end_object();
  });
}

void write_findings(json::Writer& w, const std::vector<Finding>& list) {
  w.array(list, [](json::Writer& out, const Finding& f) {
    out.begin_object();
    out.field("kind", f.kind);
    out.field("message", f.message);
    out.end_object();
  });
}

std::string sources_json(const std::vector<ProposalSource>& list) {
  json::Writer w;
  write_sources(w, list);
  return w.take();
}

std::string findings_json(const std::vector<Finding>& list) {
  json::Writer w;
  write_findings(w, list);
  return w.take();
}

}  // namespace qm::services
