// With /Z: archives and disk images that the walk meets are listed as
// their members, "GAMES.ZIP:SETUP/INSTALL.EXE", in place of themselves.
#pragma once

#include <vector>

#include "scout/base/parallel.h"
#include "scout/report/listing.h"
#include "scout/report/problem_report.h"
#include "scout/sources/archive_reader.h"
#include "scout/sources/walker.h"

namespace scout {

// The row of one member; its size and date are the archive's record of them.
Row ExamineMember(const Member& m);

// rows[i] is the row of batch.items[i].  Every row of an archive (by its
// name) that could be opened is replaced by the rows of its members, of
// the archives inside it too; the archives opened are counted in
// `totals`.  An archive that cannot be read, in whole or in part, is told
// to `problems`.  The archives are read by `readers` at once; rows and
// problems come in the folder's order all the same.
void ExpandArchives(const Batch& batch, const Options& opt, std::vector<ListedRow>& rows,
                    Totals& totals, ProblemReport& problems, WorkerPool& readers,
                    VerdictTexts& texts);

}  // namespace scout
