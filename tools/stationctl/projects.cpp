/*
 * Deploys a local folder to a station as a project, and lists or removes what the station holds,
 * through a Session that carries one command line and then its answer. A deploy first plans from
 * the disk alone and refuses the whole plan if it has a problem. It then makes the missing project
 * and displays, sends the files that the station's listing and the local record do not both vouch
 * for, and finally asks the station again to check the result. The record is loaded once and
 * rewritten after each file that arrives, so a deploy that breaks off keeps its progress.
 */
#include "tools/stationctl/projects.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>

#include "hw/usb_frames.h"

namespace stationctl {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxName = 63;  // a string argument of the command language
// Fills the display argument for files of the project itself. DeployFile::listed() compares with
// the same literal, so the two must change together.
constexpr const char* kNone = "none";
constexpr size_t kChunk = 64 * 1024;  // upload data is sent in pieces of this size
constexpr int kBarMs = 200;           // how often the bar is redrawn
constexpr int kBarWidth = 30;
// The least upload rate the answer wait allows for, beyond the timeout.
constexpr double kSlowestBytesPerMs = 256.0;

// Monotonic, so setting the wall clock does not upset rates or redraws; only differences between
// two calls mean something. 2 s and 345678901 ns give 2345.
int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Drops empty lines, so an empty answer gives an empty list and not one blank name.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// Why a name cannot travel as one string argument and name one entry, or "".
std::string name_problem(const std::string& name) {
    if (name.empty()) return "an empty name";
    // size() counts bytes: 40 letters of two bytes each in UTF-8 make 80 and are refused.
    if (name.size() > kMaxName) return "longer than 63 characters";
    if (name == "." || name == "..") return "not a name";
    // Command lines are joined with blanks and without quoting, so a blank would split one name
    // into two arguments; "/" parts display and file in a listing.
    if (name.find_first_of(" ,/") != std::string::npos) return "holds a blank, comma or \"/\"";
    // A tab or newline would also break the deploy record, which uses them to separate fields and
    // lines.
    if (name.find_first_of("\t\r\n") != std::string::npos) return "holds a control character";
    return "";
}

// Decimal units: 1500 gives "1.5 kB" and 2500000 gives "2.5 MB". Callers add "/s" when the number
// is a rate.
std::string megabytes(double bytes) {
    char text[32];
    if (bytes >= 1e6)
        std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    else if (bytes >= 1e3)
        std::snprintf(text, sizeof text, "%.1f kB", bytes / 1e3);
    else
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    return text;
}

// Rounds to the nearest second and never carries minutes into hours: 89.6 gives "1:30", 3725 gives
// "62:05".
std::string duration(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// Upload progress over the whole deploy: a bar redrawn in place on a terminal, plain lines
// otherwise.
class Progress {
public:
    Progress(FILE* out, bool bar, uint64_t total) : out_(out), bar_(bar), total_(total) {}

    // Must come before the file's first advance(). Zeroing drawn_ lets that call redraw without
    // waiting out kBarMs.
    void start_file(const DeployFile& f) {
        file_ = f.listed();
        file_start_ = now_ms();
        file_done_ = 0;
        drawn_ = 0;
    }
    // Takes the bytes of the current file so far, not an increment: calls with 100 and then 250
    // add 100 and 150 to the total. The value must not shrink within a file, as the difference is
    // unsigned.
    void advance(uint64_t file_bytes) {
        done_ += file_bytes - file_done_;
        file_done_ = file_bytes;
        if (bar_ && now_ms() - drawn_ >= kBarMs) draw();
    }
    void end_file(bool ok, uint64_t size) {
        // At least 1 ms, so a file sent within one tick does not divide by zero.
        const double seconds = std::max<int64_t>(1, now_ms() - file_start_) / 1000.0;
        if (bar_) {
            // Draws once more whatever the interval, then erases the bar so that the result line
            // takes its place.
            draw();
            std::fputs("\r\033[K", out_);
        }
        if (ok)
            std::fprintf(out_, "sent %s (%" PRIu64 " bytes, %.1f s, %s/s)\n", file_.c_str(), size,
                         seconds, megabytes(static_cast<double>(size) / seconds).c_str());
        else
            std::fprintf(out_, "FAILED %s\n", file_.c_str());
        std::fflush(out_);
    }
    void finish() {
        if (bar_) std::fputs("\r\033[K", out_);
    }

private:
    void draw() {
        drawn_ = now_ms();
        // The clock for the overall rate starts at the first draw; 0 means it has not started.
        if (start_ == 0) start_ = drawn_;
        const double seconds = std::max<int64_t>(1, drawn_ - start_) / 1000.0;
        const double rate = static_cast<double>(done_) / seconds;
        // A total of 0 counts as complete, which avoids dividing by zero.
        const double fraction =
            total_ ? static_cast<double>(done_) / static_cast<double>(total_) : 1;
        // Rounds down: 3 MB of 4 MB is 0.75, and 22.5 becomes 22 of the 30 cells.
        const int filled = static_cast<int>(fraction * kBarWidth);
        std::string bar(static_cast<size_t>(kBarWidth), ' ');
        for (int i = 0; i < filled && i < kBarWidth; ++i) bar[static_cast<size_t>(i)] = '=';
        // Remaining bytes over the average rate so far. The unsigned subtraction holds because
        // upload() caps each file's progress at its size and total_ is the sum of those sizes.
        const std::string left =
            rate > 0 ? duration(static_cast<double>(total_ - done_) / rate) : "?";
        std::fprintf(out_, "\r\033[K[%s] %3d%%  %s / %s  %s/s  %s left  %s", bar.c_str(),
                     static_cast<int>(fraction * 100),
                     megabytes(static_cast<double>(done_)).c_str(),
                     megabytes(static_cast<double>(total_)).c_str(), megabytes(rate).c_str(),
                     left.c_str(), file_.c_str());
        std::fflush(out_);
    }

    FILE* out_;
    bool bar_;
    uint64_t total_;
    uint64_t done_ = 0;
    int64_t start_ = 0;
    std::string file_;
    int64_t file_start_ = 0;
    // The part of done_ that belongs to the current file.
    uint64_t file_done_ = 0;
    int64_t drawn_ = 0;
};

// After "refused" the deploy goes on with the next file; after "lost" it stops. Inside
// DeployRecord's members the name Sent means that class's own struct instead.
enum class Sent { ok, refused, lost };

// "addfile", then the file's blocks on endpoint 1 in pieces, watching for an early answer
// (a target the station could not create is answered before it reads the data).
Sent upload(Session& session, const std::string& project, const DeployFile& f,
            const std::string& contents, Progress& progress, Millis timeout_ms, FILE* err) {
    if (!session.send_line("addfile " + project + " " + f.display + " " + f.name))
        return Sent::lost;
    const std::string blocks = usb_frames::upload_blocks(contents);
    const auto* bytes = reinterpret_cast<const uint8_t*>(blocks.data());
    for (size_t at = 0; at < blocks.size(); at += kChunk) {
        // A wait of 0 only looks for a frame that is already there. Taking it off here also keeps
        // the next command from reading it as its own answer.
        if (auto early = session.next_frame(0)) {
            std::fprintf(err, "stationctl: %s: the station answered \"%s\" before the data\n",
                         f.listed().c_str(), early->c_str());
            return Sent::refused;
        }
        // Having no frame can also mean that the session has ended, so this is checked before more
        // data is sent.
        if (session.closed()) return Sent::lost;
        const size_t n = std::min(kChunk, blocks.size() - at);
        if (!session.transport().send_data(std::span<const uint8_t>(bytes + at, n)))
            return Sent::lost;
        const uint64_t sent = at + n;
        // Progress counts file bytes, while the stream has its own length, so the position is
        // scaled: with a 1000-byte file and a 1250-byte stream, 625 bytes sent report 500. The
        // plan's size limit leaves the 64-bit product ample room.
        progress.advance(std::min<uint64_t>(f.size, sent * f.size / blocks.size()));
    }
    // A stream of 10485760 bytes adds 40960 ms, so with a timeout of 5000 ms the wait is 45960 ms.
    const Millis wait_ms =
        timeout_ms + static_cast<Millis>(static_cast<double>(blocks.size()) / kSlowestBytesPerMs);
    const auto answer = session.next_frame(wait_ms);
    // Silence on an open session fails this file only; a closed session ends the deploy.
    if (!answer) {
        if (session.closed()) return Sent::lost;
        std::fprintf(err, "stationctl: %s: no answer in time\n", f.listed().c_str());
        return Sent::refused;
    }
    if (*answer != "done") {
        std::fprintf(err, "stationctl: %s: the station answered \"%s\"\n", f.listed().c_str(),
                     answer->c_str());
        return Sent::refused;
    }
    return Sent::ok;
}

// A regular file's contents. Unless `follow_links`, a file that has become a symbolic link
// since the folder was planned is not read.
bool read_file(const std::string& path, bool follow_links, std::string& contents) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW));
    if (fd < 0) return false;
    struct stat st {};
    // Checks the opened descriptor and not the path, so the file examined is the one read even if
    // the path is replaced meanwhile. A folder can be opened for reading too, hence the test for a
    // regular file.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    contents.clear();
    char buffer[64 * 1024];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        // A signal interrupted the read before it got any bytes; trying again loses nothing.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            ok = false;
        else
            contents.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    // After a failure `contents` may hold the first part of the file, so callers must look at the
    // result before using it.
    return ok;
}

// Asks and reports a missing answer; sets `status` for the caller.
std::optional<std::string> must_ask(Session& session, const std::string& line, Millis timeout_ms,
                                    FILE* err, int& status) {
    // Any text counts as an answer, even a refusal, and the caller judges the words. `status`
    // changes only when nullopt is returned, and the caller then returns it as its exit status.
    auto answer = ask(session, line, timeout_ms);
    if (!answer) {
        status = session.closed() ? kExitConnection : kExitNoAnswer;
        if (!session.closed()) std::fprintf(err, "stationctl: no answer to \"%s\"\n", line.c_str());
    }
    return answer;
}

// Digits only, with no sign or blank, so that strtoull later reads the whole text as the number.
bool is_number(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// A failed send and a missing answer both give nullopt; must_ask() tells them apart through
// session.closed().
std::optional<std::string> ask(Session& session, const std::string& line, Millis timeout_ms) {
    if (!session.send_line(line)) return std::nullopt;
    return session.next_frame(timeout_ms);
}

std::string content_digest(std::string_view bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), md, &length, EVP_sha256(), nullptr) != 1)
        return "";  // matches no record: the file is sent
    std::string text = "sha256:";
    static const char kHex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xA7 becomes "a7". The 32 bytes of a SHA-256 digest make 64
        // digits.
        text += kHex[md[i] >> 4];
        text += kHex[md[i] & 0xF];
    }
    return text;
}

// Gathers problems instead of stopping at the first, so one run shows them together; only a `dir`
// that is not a folder ends the planning early.
DeployPlan plan_deploy(const std::string& dir, const std::string& project, bool follow_links) {
    DeployPlan plan;
    plan.project = project;
    if (const std::string p = name_problem(project); !p.empty())
        plan.problems.push_back("project name \"" + project + "\": " + p);
    // Shared by the loops and both lambdas below. The calls given it report errors here instead of
    // throwing.
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        plan.problems.push_back(dir + ": not a folder");
        return plan;
    }
    auto add_file = [&](const fs::directory_entry& e, const std::string& display) {
        const std::string name = e.path().filename().string();
        const std::string where = display == kNone ? name : display + "/" + name;
        if (const std::string p = name_problem(name); !p.empty()) {
            plan.problems.push_back(where + ": " + p);
            return;
        }
        // Follows links, so for a link that is deployed this is the size of its target.
        // run_deploy() later fails the file if the bytes it reads do not match this size.
        const uint64_t size = e.file_size(ec);
        // The limit is 2147483647 bytes, so a file of exactly 2 GiB is already refused.
        if (ec || size > 0x7FFFFFFFu || size == 0) {
            // The upload stream cannot carry an empty file: the station refuses a length of 0.
            plan.problems.push_back(where + ": " +
                                    (ec          ? ec.message()
                                     : size == 0 ? "an empty file cannot be uploaded"
                                                 : "larger than 2 GB"));
            return;
        }
        plan.files.push_back(DeployFile{display, name, e.path().string(), size});
    };
    // A symbolic link is refused unless links are followed: it may lead out of the folder.
    auto refused_link = [&](const fs::directory_entry& e, const std::string& where) {
        // Looks at the entry itself, whereas is_directory() and is_regular_file() look through a
        // link.
        if (follow_links || !e.is_symlink(ec)) return false;
        const fs::path target = fs::read_symlink(e.path(), ec);
        plan.problems.push_back(where + ": a symbolic link (to " + target.string() +
                                "); --follow-links deploys what it points to");
        return true;
    };
    std::vector<fs::directory_entry> top(fs::directory_iterator(dir, ec), {});
    // A directory iterator promises no order; sorting makes the plan, and so the upload sequence,
    // the same on each run.
    std::sort(top.begin(), top.end());
    for (const auto& e : top) {
        const std::string name = e.path().filename().string();
        // Must come before the type tests, which would take a link for the folder or file it
        // points to.
        if (refused_link(e, name)) continue;
        if (e.is_directory(ec)) {
            if (const std::string p = name_problem(name); !p.empty()) {
                plan.problems.push_back(name + "/: " + p);
                continue;
            }
            if (name == kNone) {
                plan.problems.push_back(
                    "none/: a display cannot be called \"none\" (it means the project itself)");
                continue;
            }
            // Listed before its contents are looked at, so an empty subfolder still becomes a
            // display.
            plan.displays.push_back(name);
            std::vector<fs::directory_entry> inside(fs::directory_iterator(e.path(), ec), {});
            std::sort(inside.begin(), inside.end());
            for (const auto& f : inside) {
                if (refused_link(f, name + "/" + f.path().filename().string())) continue;
                // Displays do not nest: a folder inside one is skipped with a notice and does not
                // refuse the plan.
                if (f.is_regular_file(ec))
                    add_file(f, name);
                else
                    plan.skipped.push_back(name + "/" + f.path().filename().string() +
                                           ": not a file (a display holds only files)");
            }
        } else if (e.is_regular_file(ec)) {
            add_file(e, kNone);
        } else {
            plan.skipped.push_back(name + ": not a file or folder");
        }
    }
    return plan;
}

std::string DeployRecord::default_path() {
    // A variable that is set but empty counts as unset.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
        return std::string(state) + "/stationctl/deployed";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.local/state/stationctl/deployed";
    // With an empty path load() finds nothing and save() writes nothing, so a deploy works without
    // a record.
    return "";
}

void DeployRecord::load() {
    std::string content;
    // A read that broke off may have left part of the file, and a partial record must not be
    // parsed.
    if (!read_file(path_, true, content)) content.clear();
    parse(std::move(content));
}

void DeployRecord::parse(std::string content) {
    files_.clear();
    // Each line and each field is cut off in place, so that the size is read from its
    // field alone.
    for (size_t start = 0; start < content.size();) {
        size_t end = content.find('\n', start);
        // The last line may lack its newline.
        if (end == std::string::npos) end = content.size();
        char* const at = content.data() + start;
        std::string_view line(at, end - start);
        // strtoull skips leading white space, newlines included, so without this cut an empty size
        // field would take its number from the next line.
        content[end] = '\0';  // the terminating zero at the very end
        start = end + 1;
        Sent sent;
        // Works from the right because the key holds tabs itself. In "S\tP\tF\t12\tsha256:ab" the
        // digest comes off first, then 12, which leaves "S\tP\tF" as the key.
        size_t tab = line.rfind('\t');
        if (tab == std::string_view::npos) continue;
        // tab + 1 is at most the line's length, so compare() cannot throw, even when the tab ends
        // the line.
        if (line.compare(tab + 1, 7, "sha256:") == 0) {
            sent.digest = line.substr(tab + 1);
            at[tab] = '\0';
            line = line.substr(0, tab);
            tab = line.rfind('\t');
            if (tab == std::string_view::npos) continue;
        }
        // Text that is no number gives 0, which matches no planned file, since the plan refuses
        // empty ones.
        sent.size = std::strtoull(at + tab + 1, nullptr, 10);
        // If a key occurs twice, the later line wins.
        files_[std::string(line.substr(0, tab))] = std::move(sent);
    }
}

// The map keeps keys sorted, so equal records give equal bytes. An entry without a digest is
// written without that field, and parse() reads it back the same way.
std::string DeployRecord::text() const {
    std::string content;
    for (const auto& [key, sent] : files_) {
        content += key;
        content += '\t';
        content += std::to_string(sent.size);
        if (!sent.digest.empty()) {
            content += '\t';
            content += sent.digest;
        }
        content += '\n';
    }
    return content;
}

bool DeployRecord::save() const {
    // No path means that no record is wanted, which counts as success.
    if (path_.empty()) return true;
    std::error_code ec;
    // The error is not looked at here: if the folder is still missing, the open below fails and
    // reports it.
    fs::create_directories(fs::path(path_).parent_path(), ec);
    const std::string content = text();
    // Written whole beside the record, then put in its place: a record is never half written.
    const std::string temp = path_ + ".new";
    // The temporary file lies in the same folder, so the rename stays within one file system and
    // can replace the record in one step.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // write() may take fewer bytes than offered, and the loop goes on from there. A result of
        // 0 counts as failure, or the loop could spin forever.
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    // close() stands first so that it runs even after a failed write. It can itself report a write
    // error that came late.
    ok = ::close(fd) == 0 && ok;
    if (ok && std::rename(temp.c_str(), path_.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

std::optional<DeployRecord::Sent> DeployRecord::sent(const std::string& station,
                                                     const std::string& project,
                                                     const std::string& listed) const {
    // Must be put together exactly as in set(), or no entry is ever found. The 2 reserved bytes
    // are for the tabs.
    std::string key;
    key.reserve(station.size() + project.size() + listed.size() + 2);
    key.append(station).append(1, '\t').append(project).append(1, '\t').append(listed);
    const auto it = files_.find(key);
    if (it == files_.end()) return std::nullopt;
    return it->second;
}

// Changes the record in memory only; save() puts it on disk.
void DeployRecord::set(const std::string& station, const std::string& project,
                       const std::string& listed, Sent sent) {
    files_[station + '\t' + project + '\t' + listed] = std::move(sent);
}

int run_deploy(Session& session, const DeployOptions& o, FILE* out, FILE* err) {
    // A trailing slash would make filename() empty, and with it the default project name. A lone
    // "/" is kept.
    std::string dir = o.dir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    const std::string project = o.project.empty() ? fs::path(dir).filename().string() : o.project;
    const DeployPlan plan = plan_deploy(dir, project, o.follow_links);
    for (const std::string& s : plan.skipped)
        std::fprintf(err, "stationctl: skipped %s\n", s.c_str());
    // Nothing has been sent yet, so a refused folder leaves the station as it was.
    if (!plan.problems.empty()) {
        for (const std::string& p : plan.problems)
            std::fprintf(err, "stationctl: cannot deploy %s\n", p.c_str());
        return kExitUsage;
    }
    int status = kExitOk;
    const int t = o.timeout_ms;

    // The project and its displays, made where missing.
    auto projects = must_ask(session, "listproject", t, err, status);
    if (!projects) return status;
    const std::vector<std::string> held_projects = lines_of(*projects);
    DeployRecord record(o.record);
    record.load();
    // Compares whole lines: a station that holds "demo2" does not thereby hold "demo".
    if (std::find(held_projects.begin(), held_projects.end(), project) == held_projects.end()) {
        const auto made = must_ask(session, "addproject " + project, t, err, status);
        if (!made) return status;
        if (*made != "done") {
            std::fprintf(err, "stationctl: addproject %s: the station answered \"%s\"\n",
                         project.c_str(), made->c_str());
            return kExitNoAnswer;
        }
        std::fprintf(out, "made project %s\n", project.c_str());
    }
    const auto displays = must_ask(session, "listdisplay " + project, t, err, status);
    if (!displays) return status;
    const std::vector<std::string> held_displays = lines_of(*displays);
    // Only adds. Displays and files on the station that the folder lacks are left there.
    for (const std::string& d : plan.displays) {
        if (std::find(held_displays.begin(), held_displays.end(), d) != held_displays.end())
            continue;
        const auto made = must_ask(session, "adddisplay " + project + " " + d, t, err, status);
        if (!made) return status;
        if (*made != "done") {
            std::fprintf(err, "stationctl: adddisplay %s %s: the station answered \"%s\"\n",
                         project.c_str(), d.c_str(), made->c_str());
            return kExitNoAnswer;
        }
        std::fprintf(out, "made display %s\n", d.c_str());
    }

    // Files the station holds as they were sent (size and content) are left alone.
    const auto listing = must_ask(session, "listfile " + project, t, err, status);
    if (!listing) return status;
    std::set<std::string> held;
    for (const std::string& l : lines_of(*listing)) held.insert(l);
    std::vector<const DeployFile*> to_send;
    uint64_t to_send_bytes = 0, all_bytes = 0;
    size_t skipped = 0;
    for (const DeployFile& f : plan.files) {
        // Counts kept files as well as those to send, because the size check at the end covers the
        // whole project.
        all_bytes += f.size;
        const auto recorded = record.sent(o.station, project, f.listed());
        std::string contents;
        // Both sources are needed: the record cannot know that a file was deleted on the station,
        // and the listing shows only names. The cheap tests stand first, so a local file is read
        // and hashed only when its name and size already match.
        if (!o.force && held.count(f.listed()) && recorded && recorded->size == f.size &&
            !recorded->digest.empty() && read_file(f.local, o.follow_links, contents) &&
            content_digest(contents) == recorded->digest) {
            ++skipped;
            if (!o.progress_bar)
                std::fprintf(out, "kept %s (the station holds it as sent, %" PRIu64 " bytes)\n",
                             f.listed().c_str(), f.size);
            continue;
        }
        // Points into plan.files, which stays put because the plan is const.
        to_send.push_back(&f);
        to_send_bytes += f.size;
    }

    Progress progress(out, o.progress_bar, to_send_bytes);
    size_t failed = 0;
    bool record_failed = false;
    auto save_record = [&] {
        // save() stands first so that it is tried each time, while the warning appears only once.
        if (record.save() || record_failed) return;
        std::fprintf(err,
                     "stationctl: cannot write the deploy record %s; the next deploy sends "
                     "these files again\n",
                     o.record.c_str());
        record_failed = true;
    };
    for (const DeployFile* f : to_send) {
        std::string contents;
        // A different length means that the file changed after planning; the progress total and
        // the record both rely on the planned size. The other files are still sent.
        if (!read_file(f->local, o.follow_links, contents) || contents.size() != f->size) {
            std::fprintf(err, "stationctl: %s: cannot read %s\n", f->listed().c_str(),
                         f->local.c_str());
            ++failed;
            continue;
        }
        progress.start_file(*f);
        const Sent sent = upload(session, project, *f, contents, progress, t, err);
        progress.end_file(sent == Sent::ok, f->size);
        if (sent == Sent::lost) {
            save_record();
            std::fprintf(err, "stationctl: the station went away\n");
            return kExitConnection;
        }
        if (sent == Sent::ok) {
            // Digests the bytes that were sent and does not read the file again, so an edit made
            // during the upload shows up as a change at the next deploy.
            record.set(o.station, project, f->listed(), {f->size, content_digest(contents)});
            // Saving after each file means that a deploy broken off later need not send this one
            // again.
            save_record();
        } else {
            ++failed;
        }
    }
    progress.finish();

    // Everything must be there now: every file listed, and a disk usage that holds them.
    const auto after = must_ask(session, "listfile " + project, t, err, status);
    if (!after) return status;
    std::set<std::string> now_held;
    for (const std::string& l : lines_of(*after)) now_held.insert(l);
    size_t missing = 0;
    // Goes through the whole plan, so kept files are checked again as well as sent ones.
    for (const DeployFile& f : plan.files) {
        if (now_held.count(f.listed())) continue;
        std::fprintf(err, "stationctl: %s is not on the station\n", f.listed().c_str());
        ++missing;
    }
    const auto size = must_ask(session, "getprojectsize " + project, t, err, status);
    if (!size) return status;
    bool size_ok = is_number(*size);
    // A lower bound only, as the project may hold other files too. The division rounds down: for
    // 2500000 bytes an answer of 2441 passes and 2440 does not.
    if (size_ok && std::strtoull(size->c_str(), nullptr, 10) < all_bytes / 1024) size_ok = false;
    if (!size_ok)
        std::fprintf(err,
                     "stationctl: getprojectsize %s answered \"%s\", less than the %" PRIu64
                     " kB sent\n",
                     project.c_str(), size->c_str(), all_bytes / 1024);
    std::fprintf(out, "%s: %zu files sent (%s), %zu kept; the station lists %zu files, %s kB\n",
                 project.c_str(), to_send.size() - failed,
                 megabytes(static_cast<double>(to_send_bytes)).c_str(), skipped, now_held.size(),
                 size->c_str());
    std::fflush(out);
    return failed == 0 && missing == 0 && size_ok ? kExitOk : kExitNoAnswer;
}

int run_ls(Session& session, const std::string& project, Millis timeout_ms, FILE* out, FILE* err) {
    int status = kExitOk;
    const std::string line = project.empty() ? "listproject" : "listfile " + project;
    const auto answer = must_ask(session, line, timeout_ms, err, status);
    if (!answer) return status;
    // This answer stands for a failed listing; without the test it would be printed as if it were
    // a name.
    if (*answer == "wrong parameter") {
        std::fprintf(err, "stationctl: %s: the station cannot list it\n",
                     project.empty() ? "/usr/projects" : project.c_str());
        return kExitNoAnswer;
    }
    for (const std::string& l : lines_of(*answer)) std::fprintf(out, "%s\n", l.c_str());
    if (!project.empty()) {
        const auto size = must_ask(session, "getprojectsize " + project, timeout_ms, err, status);
        if (!size) return status;
        std::fprintf(out, "total %s kB\n", size->c_str());
    }
    std::fflush(out);
    return kExitOk;
}

int run_rm(Session& session, const std::string& target, Millis timeout_ms, FILE* out, FILE* err) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(target);
    while (std::getline(in, part, '/')) parts.push_back(part);
    // Indexed by the number of parts less one: "demo/main/a.png" has three and becomes "deletefile
    // demo main a.png".
    static const char* const kCommands[] = {"deleteproject", "deletedisplay", "deletefile"};
    // An empty target gives no parts, which would index before the table.
    if (parts.empty() || parts.size() > 3) {
        std::fprintf(err,
                     "usage: stationctl rm PROJECT[/DISPLAY[/FILE]] (a file of the project "
                     "itself: PROJECT/none/FILE)\n");
        return kExitUsage;
    }
    std::string line = kCommands[parts.size() - 1];
    for (const std::string& p : parts) line += " " + p;
    int status = kExitOk;
    const auto answer = must_ask(session, line, timeout_ms, err, status);
    if (!answer) return status;
    // The station's words are shown whatever they are; only "done" gives a successful exit status.
    std::fprintf(out, "%s\n", answer->c_str());
    std::fflush(out);
    return *answer == "done" ? kExitOk : kExitNoAnswer;
}

}  // namespace stationctl
