// stationctl's project commands: deploy a folder of the PC as a project, list projects and
// files, remove a project, display or file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/stationctl/session.h"

namespace stationctl {

// One command line and its answer; nullopt when none came in time.
std::optional<std::string> ask(Session& session, const std::string& line, Millis timeout_ms);

// A file to deploy: its display ("none" for the project folder itself), its name on the
// station, the local file and its size.
struct DeployFile {
    std::string display;
    std::string name;
    std::string local;
    uint64_t size = 0;
    // How the station lists it: "name" in the project, "display/name" in a display.
    std::string listed() const { return display == "none" ? name : display + "/" + name; }
};

struct DeployPlan {
    std::string project;
    std::vector<std::string> displays;
    std::vector<DeployFile> files;
    std::vector<std::string> problems;  // what cannot be deployed; the plan is refused
    std::vector<std::string> skipped;   // what is left out, with the reason
};

// The project, displays and files a folder makes: each subfolder is a display, each file
// in the top folder goes to the display "none". Names the command language cannot carry
// (empty, over 63 characters, holding a blank, a comma or "/", "." and "..", a subfolder
// named "none") are problems, and so are empty files (an upload carries at least one byte)
// and, unless `follow_links`, symbolic links in the folder (they may lead out of it).
DeployPlan plan_deploy(const std::string& dir, const std::string& project,
                       bool follow_links = false);

// The content digest the record keeps of a file: "sha256:" and 64 hex digits.
std::string content_digest(std::string_view bytes);

// What was uploaded to a station before: per station and project, each listed file with
// its size and content digest. The station tells neither, so deploy keeps them itself.
//
// One line per file: station, project, listed name, size and digest, separated by tabs.
// Lines written before digests were kept end with the size; their files count as not
// known to be held, so they are sent again.
class DeployRecord {
public:
    struct Sent {
        uint64_t size = 0;
        std::string digest;  // empty in a line without one
    };
    explicit DeployRecord(std::string path) : path_(std::move(path)) {}
    void load();  // a missing or unreadable file is an empty record
    bool save() const;
    // The record from a record file's bytes, and the bytes save() writes.
    void parse(std::string content);
    std::string text() const;
    std::optional<Sent> sent(const std::string& station, const std::string& project,
                             const std::string& listed) const;
    void set(const std::string& station, const std::string& project, const std::string& listed,
             Sent sent);
    // The default place: $XDG_STATE_HOME/stationctl/deployed, or ~/.local/state/...
    static std::string default_path();

private:
    std::string path_;
    std::map<std::string, Sent> files_;  // "station\tproject\tlisted" -> what was sent
};

struct DeployOptions {
    std::string dir;
    std::string project;  // empty: the folder's name
    bool force = false;   // send every file, held or not
    bool follow_links = false;  // deploy what symbolic links in the folder point to
    std::string station;  // names the station in the record (its socket)
    std::string record;   // the record file; empty: none kept
    Millis timeout_ms = 5000;
    bool progress_bar = false;  // a live bar (a terminal) or one line per file
};

// Exit status: kExitOk when every file is on the station and the checks agree,
// kExitNoAnswer when anything failed, kExitConnection when the station went away,
// kExitUsage for a folder that cannot be deployed.
int run_deploy(Session& session, const DeployOptions& options, FILE* out, FILE* err);

// `stationctl ls`: the projects; `stationctl ls PROJECT`: its files, then its size.
int run_ls(Session& session, const std::string& project, Millis timeout_ms, FILE* out, FILE* err);

// `stationctl rm PROJECT[/DISPLAY[/FILE]]` (FILE of the project itself: PROJECT/none/FILE).
int run_rm(Session& session, const std::string& target, Millis timeout_ms, FILE* out, FILE* err);

}  // namespace stationctl
