// The downloaded audit file of a task becomes local records. Whatever the file
// holds, each asset either raises our exception or becomes a record that the
// task database stores and gives back unchanged.
#include "foundation/exception.h"
#include "foundation/json.h"
#include "fuzz/fuzz_input.h"
#include "store/data_store.h"
#include "store/x_rec.h"
#include "tasks/tarefa_workspace.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static zorv::TDataStore store(QStringLiteral(":memory:"));
    zorv::Json items;
    try {
        items = zorv::parseJson(reinterpret_cast<const char *>(data), size);
    } catch (const zorv::Exception &) {
        return 0;
    }
    if (!items.is_array())
        return 0;
    int position = 0;
    for (const zorv::Json &item : items) {
        zorv::TXRec rec;
        rec.setId(QStringLiteral("a%1").arg(++position));
        try {
            zorv::fillAuditRecord(rec, item);
        } catch (const zorv::Exception &) {
            continue;
        }
        store.putObject(rec);
        const std::unique_ptr<zorv::TXRec> back = store.getObject<zorv::TXRec>(rec.id());
        FUZZ_CHECK(back && back->json == rec.json && back->etiquetas() == rec.etiquetas() &&
                   back->numeroInventario() == rec.numeroInventario() && back->name() == rec.name());
    }
    return 0;
}
