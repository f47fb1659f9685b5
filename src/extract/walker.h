// One extraction run: the archive's records walked strictly in file order,
// every entry written below UnzipFolder.
#pragma once

#include <cstdint>

// RunCode: 0 the walk reached its end, 1 Cancel at the overwrite question,
// 2 a fatal error, a disk prompt's Abort or Cancel, or a confirmed abort.
int RunUnzip();
