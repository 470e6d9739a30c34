/*
 * Holds the fixed table of tools that qm-mcp offers, with each tool's description and input
 * schema, and answers two questions about it. The tools/list answer is built by walking tool_list
 * and parsing each schema text into JSON. A tools/call is checked with is_listed_tool before a
 * thread or socket is spent on it. The schemas only tell the client what to send: on this side
 * arguments are checked for being an object and then passed on, so changing a schema here does not
 * change what Quillmere accepts.
 */
#include "tools.h"

namespace qm::mcp {

namespace {

// Builds the limit property of a schema. The # operator pastes each argument as text, and adjacent
// literals join into one, so QM_LIMIT(20, 10) yields a maximum of 20 and the words "default 10".
// The arguments must therefore be plain numerals: the name of a constant would land in the JSON as
// that name and spoil it. No comma is included on either side; the literals around each use have
// to supply them.
#define QM_LIMIT(max, def)                                                                     \
  R"("limit":{"type":"integer","minimum":1,"maximum":)" #max R"(,"description":"How many to )" \
  R"(return (default )" #def R"()."})"

// Each entry gives name, title, description and schema; propose_notes alone adds false, which
// marks it as not read-only in the tools/list annotations. A schema that does not parse is listed
// as an empty object without any error, so check edits by parsing them. The pieces join with
// nothing between them, so a space at a break must be written out. A closing parenthesis directly
// before a quotation mark ends a raw literal, so texts need something between the two, as in
// "(needs a filter)." The byte limit quoted in propose_notes must stay equal to kMaxRequestLine.
const std::vector<ToolInfo> kTools = {
    {"list_contexts", "List contexts",
     "Lists the user's working contexts that are shared with you: id, title, folder, current "
     "state, next action, description, whether finished, last activity and the number of "
     "thoughts. Start here to find a context id.",
     R"({"type":"object","properties":{},"additionalProperties":true})"},
    {"search", "Search",
     "Full-text search over the shared contexts and the notebooks you may see. Optionally "
     "limited to one context or one notebook.",
     R"({"type":"object","properties":{"query":{"type":"string","description":"Words to find."},)" QM_LIMIT(
         20, 20) R"(,"context_id":{"type":"string","description":"Only this context."},)"
                 R"("notebook_id":{"type":"string","description":"Only this notebook."}},)"
                 R"("required":["query"],"additionalProperties":false})"},
    {"read_context", "Read a context",
     "Reads the thoughts of one shared context. Without window arguments it pages through the "
     "whole context in thread order (pass next_cursor as cursor to go on). With filter, order, "
     "since, until or only_matches it reads a window of the stream; branch reads one thread.",
     R"({"type":"object","properties":{"id":{"type":"string","description":"The context id."},)"
     R"("cursor":{"type":"string","description":"The next_cursor of an earlier answer."},)" QM_LIMIT(
         150,
         150) R"(,"branch":{"type":"string","description":"A thought id: read only its thread."},)"
              R"("filter":{"type":"object","description":"Which thoughts match; every part is )"
              R"(optional.","properties":{)"
              R"("questions":{"type":["string","null"],"enum":["open","in_progress","answered",null]},)"
              R"("actions":{"type":["string","null"],"enum":["open","completed",null]},)"
              R"("insights":{"type":["boolean","null"]},"facts":{"type":["boolean","null"]},)"
              R"("stray":{"type":["string","null"],"enum":["open","considered",null],)"
              R"("description":"Thoughts not yet taken into account (open) or already (considered)."},)"
              R"("notebooks":{"type":["boolean","null"],"description":"Thoughts linked to a notebook."},)"
              R"("levels":{"type":["string","null"],"enum":["all","top",null],"description":"top: )"
              R"(only top-level thoughts match. Alone it filters nothing."}},)"
              R"("additionalProperties":false},)"
              R"("order":{"type":"string","enum":["newest","oldest"]},)"
              R"("since":{"type":["integer","string"],"description":"Milliseconds since 1970 or UTC )"
              R"(text like 2026-12-01 or 2026-12-01T09:30:00Z; the earliest time included."},)"
              R"("until":{"type":["integer","string"],"description":"The time before which the )"
              R"(window ends, in the same forms as since."},)"
              R"("only_matches":{"type":"boolean","description":"Show only matching thoughts and )"
              R"(their ancestors (needs a filter)."}},"required":["id"],"additionalProperties":false})"},
    {"list_notebooks", "List notebooks",
     "Lists the notebooks you may see, with their titles and notes counts.",
     R"({"type":"object","properties":{},"additionalProperties":true})"},
    {"read_notebook", "Read a notebook",
     "Reads the notes of a notebook you may see, or one note with the notes beneath it, a "
     "page at a time (pass next_cursor as cursor to go on), or only its outline.",
     R"({"type":"object","properties":{"id":{"type":"string","description":"The notebook id."},)"
     R"("note_id":{"type":"string","description":"Start at this note."},)"
     R"("outline":{"type":"boolean","description":"Titles and sizes only, without the texts."},)"
     R"("limit":{"type":"integer","minimum":1,"maximum":200,"description":"How many notes )"
     R"(to return (default all that fit)."})"
     R"(,"cursor":{"type":"string","description":"The next_cursor of an earlier answer."}},)"
     R"("required":["id"],"additionalProperties":false})"},
    {"search_knowledge", "Search Knowledge",
     "Searches the notebooks filed in Knowledge by words and by meaning.",
     R"({"type":"object","properties":{"query":{"type":"string","description":"What to find."},)" QM_LIMIT(
         20, 10) R"(},"required":["query"],"additionalProperties":false})"},
    {"propose_notes", "Propose notes",
     "Proposes notes for a new notebook, or changes to an existing one (notebook_id), that the "
     "user reviews in Quillmere before anything is saved. Needs the user's permission to "
     "propose. A proposal must cite, in the sources of its notes, at least one thought or note "
     "you can read (ids from read_context, search or read_notebook); one that cites none is "
     "refused. At most ten of your proposals wait for the user's review at a time: while ten "
     "wait, a new one is refused (see proposal_status). The request line that carries a call "
     "holds at most 1,048,576 bytes (1 MiB): the arguments as compact JSON, escaped once more "
     "inside it, so that quotation marks, backslashes and line breaks in texts count three or "
     "four bytes each. Give a request_id to make a retry safe.",
     R"({"type":"object","properties":{"request_id":{"type":"string","maxLength":120},)"
     R"("notebook_id":{"type":"string","maxLength":200},"title":{"type":"string","maxLength":200},)"
     R"("notes":{"type":"array","minItems":1,"maxItems":40,"items":{"type":"object",)"
     R"("properties":{"text":{"type":"string","maxLength":20000},"title":{"type":"string",)"
     R"("maxLength":200},"id":{"type":"string","maxLength":80,"description":"Your name for )"
     R"(this note, for parent."},"parent":{"type":"string","maxLength":80,"description":"The )"
     R"(id of a note listed before this one."},"replaces":{"type":"string","maxLength":200,)"
     R"("description":"The id of a note of notebook_id that this note replaces."},)"
     R"("sources":{"type":"array","maxItems":50,"items":{"type":"string"},"description":"Ids )"
     R"(of the thoughts or notes this note cites."}},"required":["text"]}}},)"
     R"("required":["notes"]})",
     false},
    {"proposal_status", "Proposal status",
     "Tells what became of a proposal you made: waiting for the user's review, set aside, "
     "approved, approved in part, or discarded, with each note's state.",
     R"({"type":"object","properties":{"id":{"type":"string","description":"The proposal id )"
     R"(that propose_notes answered."}},"required":["id"]})"},
};

#undef QM_LIMIT

}  // namespace

// Hands out the table itself, not a copy. It is filled before main starts and lives until the
// process ends, so callers may keep the reference.
const std::vector<ToolInfo>& tool_list() {
  return kTools;
}

// Compares whole names, case included: "search" is found, "Search" is not, since that is only a
// title. An empty name matches no entry. The caller answers false with an "Unknown tool" error, so
// a new tool cannot be called until it has an entry in kTools.
bool is_listed_tool(std::string_view name) {
  for (const ToolInfo& t : kTools) {
    if (t.name == name) return true;
  }
  return false;
}

}  // namespace qm::mcp
