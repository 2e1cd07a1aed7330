// A record's attachment summary is read back from the task database and from
// the server. Whatever it holds, what we read writes back to a text that reads
// the same, and new file names stay inside the record's folder.
#include "fuzz/fuzz_input.h"
#include "store/record_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = fuzzText(data, size);
    const QList<zorv::TAttachEntry> entries = zorv::parseAttachSummary(text);
    FUZZ_CHECK(zorv::parseAttachSummary(zorv::attachSummary(entries)) == entries);
    const QString name = zorv::nextAttachName(entries, QLatin1Char('B'), text);
    FUZZ_CHECK(name.startsWith(QLatin1Char('B')) && !name.contains(QLatin1Char('/')) &&
               !name.contains(QLatin1Char('\\')));
    return 0;
}
