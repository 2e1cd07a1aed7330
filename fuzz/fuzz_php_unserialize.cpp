// Settings arrive as PHP serialised arrays. Reading one either refuses with our
// exception or gives lines that serialise and read back unchanged.
#include "foundation/exception.h"
#include "foundation/hv_config.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    zorv::THVConfig config(QStringLiteral("fuzz"));
    try {
        config.PHPUnserialize(fuzzText(data, size));
    } catch (const zorv::Exception &) {
        return 0;
    }
    const QStringList first = config.Params;
    zorv::THVConfig again(QStringLiteral("fuzz"));
    again.PHPUnserialize(config.PHPSerialize());
    FUZZ_CHECK(again.Params == first);
    return 0;
}
