#pragma once

#include <QtGlobal>
#include <filesystem>
#include <semaphore>
#include <string>

namespace zorv {

class UploadStore;

// Small JPEGs of the records' pictures for the web view, made within a memory
// budget: a picture is decoded at a reduced size where its format allows it,
// and refused when its decoder would need more than the budget (a progressive
// JPEG's decoder holds every coefficient of the whole picture, whatever the
// size asked for). At most a few pictures are decoded at once.
class Thumbnails
{
public:
    static constexpr int kSide = 240;
    static constexpr qint64 kDecoderBytes = 64LL * 1024 * 1024;
    static constexpr int kDecodesAtOnce = 2;

    explicit Thumbnails(const UploadStore &files) : m_files(files) {}

    // The thumbnail's JPEG bytes, kept beside the data and remade when the
    // picture is newer; empty when the picture cannot be read or is too large
    // to decode within the budget.
    std::string get(qint64 tarefaId, qint64 bemId, const std::string &name);

    // What decoding the picture would take, from its header alone.
    struct Cost
    {
        int width = 0;
        int height = 0;
        qint64 bytes = 0;        // memory the decoder needs; 0 when the header cannot be read
        bool scaledJpeg = false; // a baseline JPEG, which libjpeg decodes at 1/2 to 1/8 of its size
    };
    static Cost decodeCost(const std::filesystem::path &picture);

private:
    std::string make(const std::filesystem::path &source);

    const UploadStore &m_files;
    std::counting_semaphore<kDecodesAtOnce> m_decodes{kDecodesAtOnce};
};

} // namespace zorv
