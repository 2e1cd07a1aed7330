/*
 * Lists a record's picture folder, turns that list into the record's attach text and total size
 * and back again, and names new attachment files. listAttachFolder gives the entries that
 * attachSummary and attachTotal store on the record. parseAttachSummary reads the stored text back
 * into the same entries, using a splitter that undoes the quoting done by quoted. nextAttachName
 * takes a listing and numbers a new file one past the highest sequence of its prefix.
 */
#include "store/record_files.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace zorv {

namespace {

bool isThumbsDb(const QString &name)
{
    return name.compare(QLatin1String("Thumbs.db"), Qt::CaseInsensitive) == 0;
}

QString quoted(const QString &entry)
{
    // The whole "name=size" item is quoted, not just the name: "a b=3" becomes "\"a b=3\"", and
    // x"y=1 becomes "\"x\"\"y=1\"".
    if (!entry.contains(QLatin1Char(' ')) && !entry.contains(QLatin1Char(',')) && !entry.contains(QLatin1Char('"')))
        return entry;
    QString out = entry;
    out.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

// Splits comma text where quoted items may hold commas and doubled quotes.
QStringList splitCommaText(const QString &text)
{
    QStringList items;
    QString cur;
    bool inQuotes = false;
    // Tells empty text, which gives no items, apart from text ending in a comma, which gives a
    // last empty item: "" gives [] and "a," gives ["a",""].
    bool any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        any = true;
        if (inQuotes) {
            if (c == QLatin1Char('"')) {
                // Inside quotes, a doubled quote is one literal quote and a single quote closes
                // the quoted part; characters after it still join the same item, so "\"a\"b" gives
                // "ab".
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                    cur += c;
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                cur += c;
            }
        } else if (c == QLatin1Char('"')) {
            inQuotes = true;
        } else if (c == QLatin1Char(',')) {
            items << cur;
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (any)
        items << cur;
    return items;
}

} // namespace

QString pictureFolder(const QString &taskFolder, qint64 numeroInventario)
{
    QString folder = taskFolder;
    // A separator is added only to non-empty folder text that lacks one; an empty task folder
    // gives the relative path "item<n>" plus the native separator.
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QLatin1Char('\\')))
        folder += QDir::separator();
    return folder + QLatin1String("item") + QString::number(numeroInventario) + QDir::separator();
}

QList<TAttachEntry> listAttachFolder(const QString &folder)
{
    QList<TAttachEntry> entries;
    if (folder.isEmpty())
        return entries;
    // Hidden and system entries are listed too, so every file that lies in the folder is counted
    // in the summary and the total.
    const QFileInfoList infos =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : infos) {
        if (isThumbsDb(info.fileName()))
            continue;
        qint64 size = 0;
        // Sub-folders keep size 0. A file whose size cannot be read gets -1, and attachTotal adds
        // that -1 like any other size.
        if (!info.isDir())
            size = info.exists() && info.isReadable() ? info.size() : -1;
        entries.append({info.fileName(), size});
    }
    // Names that are equal with case ignored fall back to a case-sensitive order, so "a.jpg" and
    // "A.jpg" always come out in the same order.
    std::sort(entries.begin(), entries.end(), [](const TAttachEntry &a, const TAttachEntry &b) {
        const int c = a.name.compare(b.name, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.name < b.name;
    });
    return entries;
}

QString attachSummary(const QList<TAttachEntry> &entries)
{
    QStringList parts;
    parts.reserve(entries.size());
    for (const TAttachEntry &e : entries)
        parts << quoted(e.name + QLatin1Char('=') + QString::number(e.size));
    return parts.join(QLatin1Char(','));
}

qint64 attachTotal(const QList<TAttachEntry> &entries)
{
    qint64 total = 0;
    for (const TAttachEntry &e : entries)
        total += e.size;
    return total;
}

QList<TAttachEntry> parseAttachSummary(const QString &summary)
{
    QList<TAttachEntry> entries;
    for (const QString &item : splitCommaText(summary)) {
        // Splitting at the last "=" lets names hold "=": "a=b=12" gives name "a=b" and size 12. An
        // item whose only "=" is at position 0 has no name and is skipped.
        const qsizetype eq = item.lastIndexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        bool ok = false;
        const qint64 size = item.mid(eq + 1).toLongLong(&ok);
        if (!ok)
            continue;
        entries.append({item.left(eq), size});
    }
    return entries;
}

int attachSequence(const QString &fileName)
{
    // Every leading digit counts, so that numbers past 9999 keep growing
    // ("B10000_x" is 10000, not 1000); nine digits are plenty.
    int n = 0;
    // Index 0 is the prefix letter and is never read. The loop stops at the first non-digit, so
    // "B12a3" gives 12.
    for (qsizetype i = 1; i < fileName.size() && i <= 9; ++i) {
        const QChar c = fileName.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        n = n * 10 + (c.unicode() - '0');
    }
    return n;
}

QString nextAttachName(const QList<TAttachEntry> &entries, QChar tipo, const QString &sourceName)
{
    int highest = 0;
    // Only entries whose first letter matches the prefix, case ignored, count; files of another
    // prefix never raise the number.
    for (const TAttachEntry &e : entries)
        if (!e.name.isEmpty() && e.name.at(0).toUpper() == tipo.toUpper())
            highest = std::max(highest, attachSequence(e.name));
    QString base = sourceName;
    base.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Backslashes become slashes first, so both kinds of folder are stripped. A name with no
    // folder gives lastIndexOf -1 and mid(0), which is the whole name.
    base = base.mid(base.lastIndexOf(QLatin1Char('/')) + 1);
    // The number is zero-padded to four digits and grows wider when needed. Entries "B0007_a.jpg"
    // and "b0012_c.jpg" with tipo 'B' and source "C:\x\y.jpg" give "B0013_y.jpg".
    return QString(tipo) + QStringLiteral("%1").arg(highest + 1, 4, 10, QLatin1Char('0')) + QLatin1Char('_') + base;
}

} // namespace zorv
