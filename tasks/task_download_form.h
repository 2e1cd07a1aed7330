#pragma once

#include "foundation/json.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace zorv {

class TAppCommon;
class TExt_tarefa;

// "Novas tarefas disponíveis": the audit tasks on offer; "Descarregar" takes
// the chosen one, with its assets but without images, to this PC.
class TTaskDownloadForm : public QDialog
{
    Q_OBJECT
public:
    TTaskDownloadForm(TAppCommon &app, TExt_tarefa &sv, QWidget *parent = nullptr);

    const char *className() const { return "TTaskDownloadForm"; }

    // The server's list; fills the report list.
    void setList(const Json &list);
    // The "Descarregar" handler.
    void doDownload();

    QLabel *infoLabel;
    QTreeWidget *list;
    QPushButton *downloadButton;
    QPushButton *cancelButton;

private:
    TAppCommon &m_app;
    TExt_tarefa &m_sv;
    Json m_list;
};

} // namespace zorv
