#include "scout/cli/cli_main.h"

#include <cstring>

#include "scout/base/escape.h"
#include "scout/base/features.h"
#include "scout/cli/options.h"
#include "scout/sources/files_from.h"

namespace scout {

int CliMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            const Terminal& term) {
  ParseResult pr = ParseCommandLine(args);
  if (!pr.error.empty()) {
    err << "pakscout: " << pr.error << '\n' << ShortUsage();
    return kUsageError;
  }
  // --help and --version: a text on standard output that must get there
  if (pr.options.help || pr.options.version) {
    out << (pr.options.help ? UsageText() : VersionText());
    out.flush();
    if (!out) {
      const int e = term.writeErrno ? term.writeErrno() : 0;
      err << "pakscout: the " << (pr.options.help ? "help" : "version")
          << " could not be written: " << (e ? std::strerror(e) : "write error") << '\n';
      return kWriteFailed;
    }
    return kListed;
  }
  if (pr.options.archives && !kHaveArchives) {
    err << "pakscout: " << kNoArchiveSupport << '\n';
    return kUsageError;
  }
  if (pr.options.json && !kHaveJson) {
    err << "pakscout: " << kNoJsonSupport << '\n';
    return kUsageError;
  }
  if (!pr.options.filesFrom.empty()) {
    if (const auto p =
            ReadNameList(pr.options.filesFrom, pr.options.nullSeparated, pr.options.patterns)) {
      err << "pakscout: --files-from " << EscapeName(p->path) << ": " << p->reason << '\n';
      return kUsageError;
    }
  }
  return Run(pr.options, out, err, term);
}

}  // namespace scout
