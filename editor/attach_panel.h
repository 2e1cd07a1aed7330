#pragma once

#include <QChar>
#include <QString>
#include <QWidget>
#include <functional>

class QGroupBox;
class QIODevice;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace zorv {

class TThumbnailLoader;

// Copies `source` into the file `dest` through a temporary file in the same
// folder that takes the name only once everything was written: a copy that
// fails half-way (disk full, a read error) leaves nothing behind and raises
// with the reason. `what` names the source in the message.
void copyIntoFile(QIODevice &source, const QString &what, const QString &dest);

// The files of the record open in the editor: its picture folder and the
// names new files get there. The record's summary of the folder is the
// editor's; this asks it to rescan. Works without a window; the panel below
// shows it.
class TRecordAttachments
{
public:
    // What it needs of the editor.
    std::function<void(bool checkChanges)> rescan; // the editor's scanAttachments
    std::function<bool()> hasUnsavedChanges;
    std::function<void()> save; // the editor's save, with its validations

    const QString &picFolder() const { return m_folder; }
    // A non-empty folder is created with its parents.
    void setPicFolder(const QString &folder);

    // Copies `fn` into the folder under the next name of its prefix ('B'
    // asset, 'S' room) and returns the new file's path. Only the built name
    // decides where the copy goes.
    QString copyAttachFile(QChar tipo, const QString &fn);
    // Copies, rescans and, when the record has unsaved changes, saves it at
    // once; a refused save leaves the file in the folder.
    void addFileAttach(QChar tipo, const QString &fn);
    // Asks, then deletes one file of the folder and rescans.
    void deleteFile(const QString &path);

private:
    QString m_folder;
};

// The attachment panel at the right of the record editor: adding files and
// webcam photos, deleting the selected one, and the thumbnails of the folder.
class TAttachPanel : public QWidget
{
    Q_OBJECT
public:
    explicit TAttachPanel(QWidget *parent = nullptr);
    ~TAttachPanel() override;

    static constexpr int kWidth = 143;

    TRecordAttachments logic;
    // "de Webcam" and "v1"; set by whoever owns the capture windows.
    std::function<void()> onWebcam;
    std::function<void()> onWebcamV1;

    QGroupBox *addGroup;
    QPushButton *bemButton;
    QPushButton *salaButton;
    QPushButton *webcamButton;
    QPushButton *v1Button;
    QPushButton *deleteButton;
    QListWidget *mview;
    TThumbnailLoader *thumbs;

    // Empty: no record; the view is hidden and the panel disabled.
    void setPicFolder(const QString &folder);
    QString picFolder() const { return logic.picFolder(); }
    void addFileAttach(QChar tipo, const QString &fn) { logic.addFileAttach(tipo, fn); }
    // "Bem" ('B') and "Sala" ('S'): files chosen in the file dialog.
    void addFiles(QChar tipo);
    // "Apagar seleccionada".
    void deleteSelected();
    // Fills the view from the folder again.
    void refreshPicList();
    // The full path of the selected thumbnail, empty without one.
    QString selectedPath() const;

private:
    void thumbnailReady(const QString &path, const QImage &image);
    QListWidgetItem *itemFor(const QString &path) const;
};

} // namespace zorv
