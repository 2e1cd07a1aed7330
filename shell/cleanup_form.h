#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QPushButton;
class QTreeWidget;

namespace zorv {

// One finished task that still holds pictures.
struct TCleanupRow
{
    QString entity; // the entity folder's name ("e7")
    QString tipoTarefa;
    QString name;
    qint64 bytes = 0;
    QString mask; // the task folder + "*.*"
};

// The disk clean-up without its window: finds the pictures of finished tasks
// in every entity folder and deletes them.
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
    // Deletes the pictures below the masks; answers the bytes really freed.
    static qint64 clean(const QStringList &masks);
    // "0.50 MB": megabytes with two decimals, "." as decimal mark, blanks between thousands.
    static QString megabytes(qint64 bytes);
};

// "Limpeza de disco": lists the finished tasks with pictures and deletes the
// pictures of the ticked ones.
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
