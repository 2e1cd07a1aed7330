// Every answer of the application server is read by readExtAnswer. Whatever
// arrives, it gives a result or one of the channel's two errors; an error the
// user reads is bounded and clean; a result never comes from an exception or
// from another request's answer; and an upload answer wrapped in the hidden
// frame's page reads as the bare one. The same bytes read as the answer to a
// batch give an outcome for each call or one of the channel's errors.
#include "foundation/json.h"
#include "fuzz/fuzz_input.h"
#include "remote/ext_channel.h"

#include <optional>

namespace {

enum class Outcome
{
    Result,
    CommunicationError,
    ServerError
};

constexpr qint64 kTid = 7;

Outcome read(const QByteArray &body, bool wrapped, zorv::Json &result)
{
    try {
        result = zorv::readExtAnswer(body, QByteArrayLiteral("application/json"), wrapped, kTid);
        return Outcome::Result;
    } catch (const zorv::EExtCommunicationError &e) {
        const QString message = e.message();
        FUZZ_CHECK(message.size() <= 400);
        for (const QChar c : message)
            FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() != 0x7f);
        return Outcome::CommunicationError;
    } catch (const zorv::EExtError &e) {
        FUZZ_CHECK(!e.message().trimmed().isEmpty());
        return Outcome::ServerError;
    }
    // Anything else escapes and libFuzzer reports it.
}

void readBatch(const QByteArray &body)
{
    constexpr size_t kCalls = 3;
    std::vector<zorv::TExtCallOutcome> out;
    try {
        out = zorv::readExtBatchAnswer(body, QByteArrayLiteral("application/json"), kTid, kCalls);
    } catch (const zorv::EExtCommunicationError &e) {
        FUZZ_CHECK(e.message().size() <= 400);
        return;
    }
    FUZZ_CHECK(out.size() == kCalls);
    for (const zorv::TExtCallOutcome &o : out) {
        try {
            o.result();
        } catch (const zorv::EExtCommunicationError &) {
        } catch (const zorv::EExtError &e) {
            FUZZ_CHECK(!e.message().trimmed().isEmpty());
        }
    }
}

QByteArray wrapForFrame(const QByteArray &body)
{
    QByteArray inner = body;
    inner.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;").replace('"', "&quot;");
    return "<html><body><textarea>" + inner + "</textarea></body></html>";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    zorv::Json result;
    const Outcome outcome = read(body, false, result);
    if (outcome == Outcome::Result) {
        const zorv::Json answer = zorv::parseJson(body.constData(), static_cast<size_t>(body.size()));
        FUZZ_CHECK(answer.is_object() && answer.value("type", zorv::Json()) != "exception");
        const auto tid = answer.find("tid");
        FUZZ_CHECK(tid == answer.end() || tid->is_null() || zorv::jsonInt64(*tid) == std::optional<qint64>(kTid));
    }
    zorv::Json wrappedResult;
    FUZZ_CHECK(read(wrapForFrame(body), true, wrappedResult) == outcome);
    FUZZ_CHECK(wrappedResult == result);
    readBatch(body);
    return 0;
}
