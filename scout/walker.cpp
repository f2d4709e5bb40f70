#include "walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "analyser.h"
#include "options.h"

namespace scout {

namespace {

char fold(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool glob_nocase(std::string_view p, std::string_view s) {
    // iterative '*' matcher with one backtrack point
    std::size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
    while (si < s.size()) {
        if (pi < p.size() && (p[pi] == '?' || fold(p[pi]) == fold(s[si]))) {
            ++pi;
            ++si;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = si;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            si = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

// One part of a name, the base or the extension: '*' any run, '?' one
// character, and '?'s at the end of the part also match nothing ("A?.COM"
// matches "A.COM").
bool part_match(std::string_view p, std::string_view s) {
    std::size_t keep = p.size();
    while (keep > 0 && p[keep - 1] == '?') --keep;
    std::string trial(p.substr(0, keep));
    for (std::size_t q = keep; q <= p.size(); ++q, trial += '?')
        if (glob_nocase(trial, s)) return true;
    return false;
}

// Base and extension, split at the last dot; no dot, no extension.
std::pair<std::string_view, std::string_view> split_extension(std::string_view s) {
    const std::size_t dot = s.rfind('.');
    if (dot == std::string_view::npos) return {s, {}};
    return {s.substr(0, dot), s.substr(dot + 1)};
}

std::string join(const std::string& dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    if (dir.back() == '/') return dir + std::string(name);
    return dir + "/" + std::string(name);
}

std::pair<std::string, std::string> split(const std::string& spec) {
    std::size_t slash = spec.rfind('/');
    if (slash == std::string::npos) return {".", spec};
    if (slash == 0) return {"/", spec.substr(1)};
    return {spec.substr(0, slash), spec.substr(slash + 1)};
}

struct FolderJob {
    std::string dir;
    std::vector<std::string> patterns;  // none: every name
    // the words the patterns came from, and for names given with /L that
    // do not exist here, whether a subfolder holds one
    std::vector<std::string> words;
    std::vector<bool> must_find;
    std::vector<bool> found;
};

class Walker {
public:
    Walker(const WalkOptions& opt, const BatchVisitor& visit, std::vector<std::string>& errors)
        : opt_(opt), visit_(visit), errors_(errors) {}

    bool wanted(std::string_view name) const { return opt_.all || default_name(name); }

    // Does the name match one of the job's patterns?  Notes which did.
    static bool matches(std::string_view name, FolderJob& job) {
        if (job.patterns.empty()) return true;
        bool any = false;
        for (std::size_t i = 0; i < job.patterns.size(); ++i) {
            if (!dos_match(job.patterns[i], name)) continue;
            job.found[i] = true;
            any = true;
        }
        return any;
    }

    // Depth-first, subfolders in name order; a folder this job has already
    // seen (by device and inode) is not walked again, so link loops end.
    // Each job starts afresh: two patterns on one folder both walk it.
    bool folder_tree(FolderJob& job) {
        seen_.clear();
        std::vector<std::string> stack{job.dir};
        while (!stack.empty()) {
            std::string dir = std::move(stack.back());
            stack.pop_back();
            std::vector<std::string> subdirs;
            if (!folder(dir, job, subdirs)) return false;
            for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) stack.push_back(join(dir, *it));
        }
        return true;
    }

private:
    bool folder(const std::string& dir, FolderJob& job, std::vector<std::string>& subdirs) {
        int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            errors_.push_back(dir + ": " + std::strerror(errno));
            return true;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !seen_.insert({st.st_dev, st.st_ino}).second) {
            ::close(fd);
            return true;
        }
        DIR* d = ::fdopendir(fd);
        if (!d) {
            errors_.push_back(dir + ": " + std::strerror(errno));
            ::close(fd);
            return true;
        }
        Batch batch;
        batch.dir = dir;
        batch.dirfd = ::dirfd(d);
        while (dirent* e = ::readdir(d)) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            bool is_dir = e->d_type == DT_DIR;
            if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
                struct stat es {};
                is_dir = ::fstatat(batch.dirfd, e->d_name, &es, 0) == 0 && S_ISDIR(es.st_mode);
            }
            if (is_dir && opt_.recurse) subdirs.emplace_back(name);
            // a folder is listed (as not readable) only when it is named
            // like a program
            if (matches(name, job) && wanted(name) && (!is_dir || default_name(name)))
                batch.items.push_back({std::string(name), std::string(name)});
        }
        std::sort(subdirs.begin(), subdirs.end());
        bool go_on = batch.items.empty() || visit_(batch);
        ::closedir(d);
        return go_on;
    }

    const WalkOptions& opt_;
    const BatchVisitor& visit_;
    std::vector<std::string>& errors_;
    std::set<std::pair<dev_t, ino_t>> seen_;  // folders of the current job
};

}  // namespace

std::string Batch::path_of(const WalkItem& item) const {
    if (implicit) return item.open_path;
    return join(dir, item.name);
}

bool default_name(std::string_view name) { return name_is_com(name) || name_is_exe(name); }

bool dos_match(std::string_view pattern, std::string_view name) {
    const auto [pbase, pext] = split_extension(pattern);
    const auto [nbase, next] = split_extension(name);
    return part_match(pbase, nbase) && part_match(pext, next);
}

void walk(const std::vector<std::string>& specs_in, const WalkOptions& opt, const BatchVisitor& visit,
          std::vector<std::string>& errors) {
    std::vector<std::string> specs = specs_in;
    if (specs.empty()) specs.push_back(".");

    Walker walker(opt, visit, errors);
    std::vector<Batch> files;  // named files, grouped by folder
    std::vector<FolderJob> folders;

    // With /L, names and patterns of one folder make one job, so that
    // names the shell expanded walk the subfolders once.
    auto add_pattern = [&](const std::string& word, bool must_find) {
        const auto parts = split(word);
        const std::string& dir = parts.first;
        auto it = std::find_if(folders.begin(), folders.end(),
                               [&](const FolderJob& j) { return j.dir == dir && !j.patterns.empty(); });
        if (it == folders.end()) {
            folders.push_back({dir, {}, {}, {}, {}});
            it = folders.end() - 1;
        }
        it->patterns.push_back(parts.second);
        it->words.push_back(word);
        it->must_find.push_back(must_find);
        it->found.push_back(false);
    };

    for (const std::string& spec : specs) {
        struct stat st {};
        if (::stat(spec.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            folders.push_back({spec, {}, {}, {}, {}});
            continue;
        }
        struct stat lst {};
        const bool exists = ::stat(spec.c_str(), &st) == 0 || ::lstat(spec.c_str(), &lst) == 0;
        if (exists && !opt.recurse) {
            const auto [dir, name] = split(spec);
            if (!walker.wanted(name)) continue;
            const std::string& folder = dir;
            const bool implicit = spec.find('/') == std::string::npos;
            auto it = std::find_if(files.begin(), files.end(),
                                   [&](const Batch& b) { return b.dir == folder && b.implicit == implicit; });
            if (it == files.end()) {
                files.emplace_back();
                it = files.end() - 1;
                it->dir = folder;
                it->implicit = implicit;
                it->dirfd = AT_FDCWD;
            }
            it->items.push_back({name, spec});
            continue;
        }
        // with /L a name is looked for in every subfolder too, and one
        // that is not here may be there
        if (has_wildcards(spec) || opt.recurse) {
            add_pattern(spec, !exists && !has_wildcards(spec));
            continue;
        }
        errors.push_back(spec + ": " + std::strerror(ENOENT));
    }

    for (const Batch& b : files)
        if (!visit(b)) return;
    for (FolderJob& job : folders) {
        const bool go_on = walker.folder_tree(job);
        for (std::size_t i = 0; i < job.words.size(); ++i)
            if (job.must_find[i] && !job.found[i]) errors.push_back(job.words[i] + ": " + std::strerror(ENOENT));
        if (!go_on) return;
    }
}

}  // namespace scout
