// Update packages: packed from a folder at start, protected, signed with the server's key
// together with a manifest of what they are; a key that cannot be used stops the start.
#include "server_harness.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sodium.h>
#include <zip.h>

using namespace zorv;
using namespace zorv::test;

namespace {

// Turns hex text into exactly size bytes, skipping carriage returns and newlines anywhere in it.
// Any other outcome, such as a short decode or text that is not hex, gives an empty array, so
// callers can reject it before calling libsodium.
QByteArray fromHex(const std::string &hex, size_t size)
{
    QByteArray bin(static_cast<qsizetype>(size), '\0');
    size_t len = 0;
    sodium_hex2bin(reinterpret_cast<unsigned char *>(bin.data()), size, hex.data(), hex.size(), "\r\n", &len, nullptr);
    // len is the number of bytes actually decoded. A 64-byte signature needs 128 hex digits; 100
    // digits give len 50, so the result is empty.
    return len == size ? bin : QByteArray();
}

// The manifest's signature: over its exact bytes, in one piece.
bool manifestVerifies(const std::string &text, const std::string &signatureHex, const QByteArray &publicKeyHex)
{
    const QByteArray sig = fromHex(signatureHex, crypto_sign_BYTES);
    const QByteArray pk = fromHex(publicKeyHex.trimmed().toStdString(), crypto_sign_PUBLICKEYBYTES);
    // An undecodable signature or key fails here and never reaches libsodium with the wrong
    // length. The check itself is single-shot Ed25519 over the whole text.
    return !sig.isEmpty() && !pk.isEmpty() &&
           crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(sig.constData()),
                                       reinterpret_cast<const unsigned char *>(text.data()), text.size(),
                                       reinterpret_cast<const unsigned char *>(pk.constData())) == 0;
}

// The package's own signature, which earlier updaters check.
bool verifies(const std::string &data, const std::string &signatureHex, const QByteArray &publicKeyHex)
{
    const QByteArray sig = fromHex(signatureHex, crypto_sign_BYTES);
    const QByteArray pk = fromHex(publicKeyHex.trimmed().toStdString(), crypto_sign_PUBLICKEYBYTES);
    if (sig.isEmpty() || pk.isEmpty())
        return false;
    // The init/update/final_verify form is libsodium's prehashed variant, so its signatures differ
    // from detached ones over the same bytes; the test relies on this to show the two kinds cannot
    // be swapped.
    crypto_sign_state st;
    crypto_sign_init(&st);
    crypto_sign_update(&st, reinterpret_cast<const unsigned char *>(data.data()), data.size());
    return crypto_sign_final_verify(&st, reinterpret_cast<const unsigned char *>(sig.constData()),
                                    reinterpret_cast<const unsigned char *>(pk.constData())) == 0;
}

TEST(ServerUpdates, PackagesAreBuiltFromTheFolderProtectedAndSigned)
{
    // libsodium must be initialised before the helpers above use it; a negative result means it
    // could not be.
    ASSERT_GE(sodium_init(), 0);
    const QString data = freshDir("srv-updates");
    writeFile(data + "/updates/zorvfieldapp/ZORVFieldApp", "program bytes");
    writeFile(data + "/updates/zorvfieldapp/lib/data.txt", "data");
    // The version is written with a leading space and a CRLF, so the manifest check below shows
    // that the server trims it to 2.0.190.0.
    writeFile(data + "/updates/zorvfieldapp.version", " 2.0.190.0\r\n");
    QByteArray publicKey;
    // Two starts on the same folder: the first makes the key pair and the second must reuse it.
    for (int run = 0; run < 2; ++run) {
        ServerProcess server(data, {});
        ASSERT_GT(server.port(), 0);
        httplib::Client client("127.0.0.1", server.port());
        const auto pkg = client.Get("/zorvfieldapp.pkg");
        const auto sig = client.Get("/zorvfieldapp.pkg.sig");
        ASSERT_TRUE(pkg && sig);
        ASSERT_EQ(sig->status, 200);
        // The key is made once and kept: a restart signs with the same one.
        if (run == 0)
            publicKey = readFile(data + "/updates/signing.pub");
        // On the first run this compares the file with itself; only the second run shows that the
        // key survived a restart.
        EXPECT_EQ(readFile(data + "/updates/signing.pub"), publicKey);
        EXPECT_TRUE(verifies(pkg->body, sig->body, publicKey));
        std::string tampered = pkg->body;
        // Flipping the low bit of the middle byte must break the signature, which shows that it
        // covers the content and not only the length.
        tampered[tampered.size() / 2] ^= 1;
        EXPECT_FALSE(verifies(tampered, sig->body, publicKey));

        // The manifest names the program, its version and exactly the bytes served.
        const auto manifest = client.Get("/zorvfieldapp.pkg.manifest");
        const auto manifestSig = client.Get("/zorvfieldapp.pkg.manifest.sig");
        ASSERT_TRUE(manifest && manifestSig);
        ASSERT_EQ(manifest->status, 200);
        EXPECT_TRUE(manifestVerifies(manifest->body, manifestSig->body, publicKey));
        const QByteArray body = QByteArray::fromStdString(pkg->body);
        // Everything up to made= is fixed: the trimmed version, the byte size of the served body
        // and its lower-case hex SHA-256. The made value is only checked to end the text with Z
        // and a newline.
        const QByteArray expected = "format=zorv-update-manifest-1\nid=zorvfieldapp\nversion=2.0.190.0\nsize=" +
                                    QByteArray::number(body.size()) +
                                    "\nsha256=" + QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex() +
                                    "\nmade=";
        EXPECT_TRUE(manifest->body.starts_with(expected.toStdString())) << manifest->body;
        EXPECT_TRUE(manifest->body.ends_with("Z\n")) << manifest->body;
        // Signatures of the package and of the manifest are not interchangeable.
        EXPECT_FALSE(manifestVerifies(manifest->body, sig->body, publicKey));
        EXPECT_FALSE(verifies(manifest->body, manifestSig->body, publicKey));

        // Unknown ids, and names with encoded path separators pointing at the key or the database,
        // must all get 404, so these suffixes reach only the files of known packages.
        for (const char *path : {"/other.pkg.sig", "/other.pkg.manifest", "/other.pkg.manifest.sig",
                                 "/..%2Fupdates%2Fsigning.key.pkg.sig", "/..%2Fzorv-server.db.pkg.manifest"})
            EXPECT_EQ(client.Get(path)->status, 404) << path;
    }
    // The secret half is the owner's alone and is never served.
    EXPECT_EQ(QFile::permissions(data + "/updates/signing.key") &
                  (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
              QFileDevice::Permissions());

    // Every entry is there, with its relative name, and opens only with the password.
    int error = 0;
    // The package is read from disk, where packing left it; ZIP_RDONLY keeps the archive
    // unchanged.
    zip_t *za = zip_open(QFile::encodeName(data + "/updates/zorvfieldapp.pkg").constData(), ZIP_RDONLY, &error);
    ASSERT_NE(za, nullptr);
    // Exactly the two files written above, in this order, with paths relative to the program
    // folder, so no zorvfieldapp/ prefix appears.
    ASSERT_EQ(zip_get_num_entries(za, 0), 2);
    EXPECT_STREQ(zip_get_name(za, 0, 0), "ZORVFieldApp");
    EXPECT_STREQ(zip_get_name(za, 1, 0), "lib/data.txt");
    // Without a password the entry cannot be opened, so this null proves the entry is protected.
    EXPECT_EQ(zip_fopen(za, "lib/data.txt", 0), nullptr);
    zip_file_t *f = zip_fopen_encrypted(za, "lib/data.txt", 0, "4127");
    ASSERT_NE(f, nullptr);
    // The zero-filled buffer is larger than the four bytes read, so the text stays terminated for
    // the string comparison.
    char buf[16] = {};
    EXPECT_EQ(zip_fread(f, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "data");
    zip_fclose(f);
    // zip_discard closes the archive without writing anything back.
    zip_discard(za);
}

// Starts the server on a data folder where it must refuse to start; its output.
QByteArray refusedStart(const QString &data)
{
    QProcess proc;
    proc.setProgram(serverProgram());
    proc.setArguments({"--data", data, "--port", "0", "--quiet"});
    // With merged channels the refusal text is found whether the server writes it to standard
    // output or to standard error.
    proc.setProcessChannelMode(QProcess::MergedChannels);
    endWithTestProcess(proc);
    proc.start();
    // Waits up to 20 s. A server that keeps running is killed, and ended stays false so the check
    // below fails.
    const bool ended = proc.waitForFinished(20000);
    if (!ended) {
        proc.kill();
        proc.waitForFinished(5000);
    }
    const QByteArray out = proc.readAll();
    // A refusal must be a normal exit with code 1; a crash or a timeout fails here. The output is
    // still returned for the caller's own checks.
    EXPECT_TRUE(ended && proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 1) << out.constData();
    return out;
}

TEST(ServerUpdates, AKeyOrVersionThatCannotBeUsedStopsTheStartAndKeepsThePair)
{
    const QString data = freshDir("srv-key");
    { // The first start makes the pair.
        // The block ends the first server before any file is changed, so the pair made at its
        // start is the one every case restores.
        ServerProcess first(data, {});
        ASSERT_GT(first.port(), 0);
    }
    const QString key = data + "/updates/signing.key";
    const QString pub = data + "/updates/signing.pub";
    const QByteArray goodKey = readFile(key);
    const QByteArray goodPub = readFile(pub);
    // 128 hex characters are libsodium's 64-byte signing secret key, whose second half is the
    // public key.
    ASSERT_EQ(goodKey.trimmed().size(), 128);
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

    // Each case changes the folder in one way and names text the refusal must contain. The blank
    // case checks only the prefix it shares with the empty case.
    const struct
    {
        const char *what;
        std::function<void()> prepare;
        const char *error;
    } cases[] = {
        {"empty", [&] { writeFile(key, ""); }, "signing.key is empty: restore it from a backup"},
        {"blank", [&] { writeFile(key, "\n \n"); }, "signing.key is empty"},
        {"not hexadecimal", [&] { writeFile(key, QByteArray(128, 'z')); }, "signing.key is not a valid key"},
        {"cut short", [&] { writeFile(key, goodKey.left(100)); }, "signing.key is not a valid key"},
        {"a public half that is not the seed's",
         [&] {
             QByteArray mixed = goodKey.trimmed();
             // Toggles the last hex digit and always changes it: '0' becomes '1' and anything else
             // becomes '0'. Only the public half then disagrees with the seed.
             mixed[127] = mixed[127] == '0' ? '1' : '0';
             writeFile(key, mixed);
         },
         "signing.key is not a valid key"},
        {"a folder",
         [&] {
             QFile::remove(key);
             QDir().mkpath(key);
         },
         "signing.key is not a file"},
        {"readable by others",
         [&] { QFile::setPermissions(key, ownerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther); },
         "signing.key may be read or written by other users (mode 0644); make it the owner's alone: chmod 600"},
        {"missing beside its public half", [&] { QFile::remove(key); }, "signing.key is missing but its public half"},
        {"a program folder without its version", [&] { writeFile(data + "/updates/newapp/newapp.bin", "x"); },
         "newapp.version is missing: the package of newapp needs its version (four numbers, as 2.0.190.0)"},
        {"a version that is not four numbers",
         [&] {
             writeFile(data + "/updates/newapp/newapp.bin", "x");
             writeFile(data + "/updates/newapp.version", "2.0-beta\n");
         },
         "newapp.version holds \"2.0-beta\", not a version"},
    };
    // Before each case the key is restored as a file with its good bytes and owner-only mode, and
    // any newapp leftovers are removed, so each case fails for its own reason only.
    for (const auto &c : cases) {
        // Clears the folder left by the "a folder" case, so the good key can be written back in
        // its place.
        QDir(key).removeRecursively();
        writeFile(key, goodKey);
        QFile::setPermissions(key, ownerOnly);
        QDir(data + "/updates/newapp").removeRecursively();
        QFile::remove(data + "/updates/newapp.version");
        c.prepare();
        const QByteArray out = refusedStart(data);
        EXPECT_TRUE(out.contains(c.error)) << c.what << ": " << out.constData();
        // A refused start must leave the public half untouched, whatever is wrong with the key.
        EXPECT_EQ(readFile(pub), goodPub) << c.what;
    }
}

} // namespace
