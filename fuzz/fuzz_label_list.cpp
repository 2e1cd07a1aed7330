// A record's labels arrive as comma text (downloads, dialogs, the record
// itself). Normalising any list keeps only numbers above 0, once each, sorted
// as text, and normalising again changes nothing.
#include "foundation/zorv_util.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QStringList labels = fuzzText(data, size).split(QLatin1Char(','));
    zorv::fixEtiquetas(labels);
    for (qsizetype i = 0; i < labels.size(); ++i) {
        bool ok = false;
        const qlonglong n = labels[i].toLongLong(&ok);
        FUZZ_CHECK(ok && n > 0 && labels[i] == QString::number(n));
        if (i > 0)
            FUZZ_CHECK(labels[i - 1] < labels[i]);
    }
    QStringList again = labels;
    zorv::fixEtiquetas(again);
    FUZZ_CHECK(again == labels);
    return 0;
}
