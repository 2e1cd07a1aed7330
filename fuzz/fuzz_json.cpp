// Every answer of the server and every downloaded file goes through parseJson.
// Whatever arrives, it either refuses with our exception or gives a document
// that writes back to text which parses to the same document.
#include "foundation/exception.h"
#include "foundation/json.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    zorv::Json doc;
    try {
        doc = zorv::parseJson(reinterpret_cast<const char *>(data), size);
    } catch (const zorv::Exception &) {
        return 0;
    }
    const std::string text = zorv::jsonToAscii(doc);
    FUZZ_CHECK(zorv::parseJson(text) == doc);
    return 0;
}
