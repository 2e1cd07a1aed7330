// Dates come from the server as text. Any text gives a value, never a crash;
// a valid one is a finite day count.
#include "foundation/mem_table_json.h"
#include "fuzz/fuzz_input.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = fuzzText(data, size);
    const double dt = zorv::strToDateTime(text);
    FUZZ_CHECK(!std::isnan(dt));
    const double d = zorv::strToDate(text);
    FUZZ_CHECK(!std::isnan(d));
    return 0;
}
