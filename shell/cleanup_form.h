#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QPushButton;
class QTreeWidget;

namespace zorv {

// One finished task that still holds pictures, or copies of its database.
struct TCleanupRow
{
    QString entity; // the entity folder's name ("e7")
    QString tipoTarefa;
    QString name;
    qint64 bytes = 0;
    qint64 copyBytes = 0; // the copies of the task database and their journal
    QString mask;         // the task folder + "*.*"
};

// The disk clean-up without its window: finds the pictures of finished tasks
// in every entity folder, and the copies kept of their databases, and deletes them.
class TDiskCleanup
{
public:
    // Task statuses whose pictures may go.
    static bool isFinished(qint64 status) { return status == 300 || status == 900; }
    // ".jpg" in any letter case.
    static bool isPicture(const QString &path);
    // Every finished task below appFolder whose pictures take space.
    static QList<TCleanupRow> measure(const QString &appFolder);
    // The bytes of the pictures below one task folder mask.
    static qint64 pictureBytes(const QString &mask);
    // The bytes of the database copies and journal in the folder of a task folder mask.
    static qint64 copyBytes(const QString &mask);
    // Deletes the pictures below the masks, and the database copies and
    // journal of those tasks; answers the bytes really freed.
    static qint64 clean(const QStringList &masks);
    // "0.50 MB": megabytes with two decimals, "." as decimal mark, blanks between thousands.
    static QString megabytes(qint64 bytes);
};

// "Limpeza de disco": lists the finished tasks with pictures or database
// copies and deletes them for the ticked ones.
class TCleanupForm : public QDialog
{
    Q_OBJECT
public:
    // appFolder: the application data folder.
    explicit TCleanupForm(const QString &appFolder, QWidget *parent = nullptr);

    // Measuring, as the dialog does once it is shown.
    void measure();
    // "Limpar seleccionados".
    void cleanSelected();

    QTreeWidget *LV;
    QPushButton *cleanButton;
    QPushButton *cancelButton;

protected:
    void showEvent(QShowEvent *event) override;

private:
    QString m_appFolder;
    bool m_shown = false;
};

} // namespace zorv
