// The workspace tools the scripted engine calls. They act on the workspace root only.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace work_host {

using Json = nlohmann::json;

struct ToolInfo {
  std::string_view name;
  std::string_view risk;  // "read" tools run at once; the others need approval
  std::string_view description;
};

// Every tool the host offers, in the order the workspace answer lists them.
inline constexpr std::array<ToolInfo, 5> kTools{{
    {"list_directory", "read", "Lists the files at the workspace root."},
    {"read_file", "read", "Reads a file at the workspace root."},
    {"search_files", "read", "Finds lines that contain a word."},
    {"write_file", "write", "Appends a note to NOTES.md; needs approval."},
    {"run_command", "execute", "Runs the project's checks; needs approval."},
}};

std::string tool_risk(std::string_view name);

// One tool call a prompt asks for.
struct ToolStep {
  std::string tool;
  Json args;
  bool needs_approval;
};

// What the user is shown before a tool that needs approval runs.
struct ApprovalText {
  std::string summary;
  std::string detail;
};
ApprovalText approval_text(const ToolStep& step, const std::filesystem::path& workspace, const std::string& prompt);

// Runs the tool and fills the result members of `call`: summary and content, and ok, error or
// diff where they apply. write_file appends the prompt to NOTES.md.
void run_tool(const ToolStep& step, const std::filesystem::path& workspace, const std::string& prompt, Json& call);

// Only plain names inside the workspace: no separators, no parent steps.
bool is_plain_name(const std::string& name);

}  // namespace work_host
