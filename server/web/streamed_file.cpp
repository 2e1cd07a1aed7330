#include "server/web/streamed_file.h"

#include "server/server_error.h"

#include <httplib.h>

#include <fstream>
#include <memory>

namespace zorv {

namespace fs = std::filesystem;

bool answerFile(httplib::Response &res, const fs::path &file, const std::string &contentType, bool removeAfter)
{
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (!*in || ec) {
        if (removeAfter)
            fs::remove(file, ec);
        return false;
    }
    // A file that opens but cannot be read is a server fault (answered 500), not an empty download.
    in->peek();
    if (in->bad())
        throw EServerError("cannot read " + file.string());
    in->clear();
    // Opened, the file's bytes stay readable even when it is removed or replaced meanwhile.
    res.set_content_provider(
        static_cast<size_t>(size), contentType,
        [in](size_t offset, size_t length, httplib::DataSink &sink) {
            constexpr size_t kPiece = 64 * 1024;
            char piece[kPiece];
            in->seekg(static_cast<std::streamoff>(offset));
            const std::streamsize n = in->read(piece, static_cast<std::streamsize>(std::min(length, kPiece))).gcount();
            return n > 0 && sink.write(piece, static_cast<size_t>(n));
        },
        [file, removeAfter](bool) {
            std::error_code ignored;
            if (removeAfter)
                fs::remove(file, ignored);
        });
    return true;
}

} // namespace zorv
