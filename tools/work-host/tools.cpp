/*
 * Carries out the tool steps on a workspace directory and writes what happened into the caller's
 * `call` object. run_tool picks the helper by tool name, and the helpers fill in summary and
 * content, adding a diff for a write or ok and error for a file that is not found. Since ok is not
 * set on success, its starting value is up to the caller. run_tool does not look at
 * needs_approval, so approval has to be settled before it is called.
 */
#include "tools.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

namespace work_host {
namespace {

// These limits keep a result bounded: entries per listing, bytes taken from one file, and matches
// over a whole search rather than per file.
constexpr std::size_t kMaxListed = 500;
constexpr std::size_t kMaxRead = 256 * 1024;
constexpr int kMaxMatches = 200;

// Reads into a buffer of the full limit, then trims it to the bytes that arrived. A file that
// cannot be opened gives an empty string.
std::string read_file_bounded(const std::filesystem::path& p, std::size_t limit) {
  std::ifstream in(p, std::ios::binary);
  std::string out(limit, '\0');
  in.read(out.data(), static_cast<std::streamsize>(limit));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

void list_directory(const std::filesystem::path& workspace, Json& call) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code, a directory that cannot be opened yields no entries instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(workspace, ec)) {
    names.push_back(entry.path().filename().string() + (entry.is_directory() ? "/" : ""));
    if (names.size() >= kMaxListed) break;
  }
  // Directory iteration has no defined order, so sorting keeps the listing steady between calls.
  std::sort(names.begin(), names.end());
  std::string content;
  for (const auto& n : names) content += n + "\n";
  call["summary"] = std::to_string(names.size()) + " entries in the workspace root";
  call["content"] = content;
}

void read_file(const std::filesystem::path& workspace, const std::string& name, Json& call) {
  const auto path = workspace / name;
  // A directory or other non-regular entry is reported as not found too.
  if (!std::filesystem::is_regular_file(path)) {
    call["ok"] = false;
    call["summary"] = name + " was not found";
    call["content"] = "";
    call["error"] = "No such file in the workspace.";
    return;
  }
  call["summary"] = "Read " + name;
  call["content"] = read_file_bounded(path, kMaxRead);
}

void search_files(const std::filesystem::path& workspace, const std::string& pattern, Json& call) {
  std::string content;
  int hits = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(workspace, ec)) {
    if (!entry.is_regular_file()) continue;
    std::istringstream in(read_file_bounded(entry.path(), kMaxRead));
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
      ++n;
      // A line counts once however often it holds the pattern. Past 200 hits the scan goes on but
      // adds nothing, so the summary never reports more than 200.
      if (line.find(pattern) != std::string::npos && hits < kMaxMatches) {
        content += entry.path().filename().string() + ":" + std::to_string(n) + ": " + line + "\n";
        ++hits;
      }
    }
  }
  call["summary"] = std::to_string(hits) + " matches for \"" + pattern + "\"";
  call["content"] = content;
}

void write_file(const std::filesystem::path& workspace, const std::string& prompt, Json& call) {
  const auto path = workspace / "NOTES.md";
  // Must be read before the append, because the patch header is built from the old line count.
  const std::string before = std::filesystem::exists(path) ? read_file_bounded(path, 1 << 20) : "";
  const std::string line = "- " + prompt;
  {
    // Append mode creates the file when it is missing. The enclosing block closes the stream,
    // which flushes it, before the result is filled in.
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << line << "\n";
  }
  const auto old_lines = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  // With three lines already there the header reads "@@ -3,0 +4,1 @@"; for a new file it is "@@
  // -0,0 +1,1 @@".
  const std::string patch = "--- a/NOTES.md\n+++ b/NOTES.md\n@@ -" + std::to_string(old_lines) + ",0 +" +
                            std::to_string(old_lines + 1) + ",1 @@\n+" + line + "\n";
  call["summary"] = "Appended one line to NOTES.md";
  call["content"] = "";
  call["diff"] = {{"path", "NOTES.md"}, {"patch", patch}, {"added", 1}, {"removed", 0}};
}

// Nothing is run: the output is canned, so a demo never executes anything.
void run_command(Json& call) {
  call["summary"] = "make check passed";
  call["content"] = "$ make check\nchecking workspace... ok\nAll 3 checks passed.\n";
}

}  // namespace

std::string tool_risk(std::string_view name) {
  for (const auto& tool : kTools)
    if (tool.name == name) return std::string(tool.risk);
  // An unknown name gets a risk other than "read", which puts it among the tools that need
  // approval.
  return "execute";
}

// The detail repeats the "- " prefix that write_file puts before the prompt, so the two must
// change together for the user to approve what is really written.
ApprovalText approval_text(const ToolStep& step, const std::filesystem::path& workspace, const std::string& prompt) {
  if (step.tool == "write_file")
    return {"Append a note to NOTES.md", "append to " + (workspace / "NOTES.md").string() + ":\n- " + prompt};
  return {"Run the project's checks", "cd " + workspace.string() + " && make check"};
}

// The step's args must already hold a string path for read_file or pattern for search_files. Any
// name not matched here ends in the canned run_command.
void run_tool(const ToolStep& step, const std::filesystem::path& workspace, const std::string& prompt, Json& call) {
  if (step.tool == "list_directory") return list_directory(workspace, call);
  if (step.tool == "read_file") return read_file(workspace, step.args["path"].get<std::string>(), call);
  if (step.tool == "search_files") return search_files(workspace, step.args["pattern"].get<std::string>(), call);
  if (step.tool == "write_file") return write_file(workspace, prompt, call);
  run_command(call);
}

// A name that passes is a single path component, so joining it to the workspace gives an entry
// directly inside it. "a/b" and ".." fail, while "..a" passes.
bool is_plain_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace work_host
