#pragma once

#include "foundation/mem_table.h"

#include <QStringList>
#include <memory>

namespace zorv {

// The server object types whose rows the application can hold in memory.
// clang-format off
#define ZORV_SERVER_OBJECT_TYPES(X) \
    X(ACL) X(APIKey) X(Agenda) X(Attachment) X(AttachmentMeta) X(AttachmentProc) X(Audit) X(Avaliacao) X(Bem) \
    X(BemAmort) X(BemAmortMov) X(BemAquisicao) X(BemAudit) X(BemAvaliacao) X(BemCentroCusto) X(BemConsumo) \
    X(BemConsumoItem) X(BemDicLink) X(BemErro) X(BemEstadoHist) X(BemFTS) X(BemHist) X(BemManut) X(BemMetricaVida) \
    X(BemPlanoManut) X(BemUtilizacao) X(BlockOper) X(BlockOperItem) X(CCOAccount) X(CCODoc) X(CCOMov) X(CTBMov) \
    X(CentroCusto) X(ChangeTrack) X(ClassifContrato) X(Classificador) X(Consumo) X(ConsumoItem) X(Conta) X(Contrato) \
    X(ContratoCond) X(ContratoFlow) X(ContratoFlowMov) X(ContratoItem) X(Country) X(CountryEU) X(CountryTranslate) \
    X(CountryZone) X(CreationGroup) X(CronHistory) X(CustomField) X(CustomReport) X(DBSyncAgent) X(DBSyncDoc) \
    X(DBSyncQuery) X(Depart) X(DicGen) X(DicValue) X(EntFlag) X(Entidade) X(EntidadeDicLink) X(EntidadeFlag) \
    X(EntidadeStats) X(Erro) X(Etiqueta) X(ExercicioMov) X(ExtNotify) X(Fac) X(FacLine) X(FacRecon) X(FacReconLink) \
    X(FavList) X(FavListItem) X(FavListUser) X(Fornecedor) X(GrupoCampos) X(GrupoUser) X(GrupoUserLink) X(ICal) \
    X(ITAgent) X(ITMachine) X(ITMachineAudit) X(ITString) X(ITValue) X(ITValueHist) X(Import) X(ImportError) \
    X(ImportFac) X(IntegrationCmd) X(Language) X(LinkTipoClassificador) X(Localiz) X(MailAddress) X(MailDeliveryTime) \
    X(MailMessage) X(Mailing) X(Marca) X(Mensagem) X(MensagemDest) X(MensagemHist) X(MiscData) X(MobileSession) \
    X(MobileSync) X(Modelo) X(Moeda) X(MoedaCambio) X(NavigationPage) X(Notif) X(NotifUser) X(Pedido) X(PlanoManut) \
    X(PlanoManutItem) X(QRCode) X(RecoverPasswordKey) X(Report) X(ReportFlags) X(ReportSchedule) X(Role) X(RunQueue) \
    X(SerieEtiqueta) X(StaticText) X(StaticTextBackoffice) X(StatusHist) X(SysvarInteger) X(SysvarString) \
    X(SysvarTimestamp) X(Tarefa) X(TarefaAccess) X(TarefaBem) X(TarefaBemErr) X(TarefaMap) X(Tipo) X(TipoClassificador) \
    X(TipoConsumo) X(TipoDispositivo) X(TipoFicha) X(TipoPedido) X(TipoPedidoEnt) X(User) X(UserEnt) X(UserPermission) \
    X(UserPrefs) X(WebArchive) X(calDay) X(calMonth) X(calYear) X(dicAlteracaoPatrimonial) X(dicAttachmentFiletype) \
    X(dicAttachmentPosition) X(dicAuditEvent) X(dicAvaliacaoStatus) X(dicBemAmort) X(dicBemAmortMov) X(dicBemError) \
    X(dicBemEstado) X(dicClasseContrato) X(dicContratoStatus) X(dicCustomFieldType) X(dicDeposito) X(dicEstadoEtiqueta) \
    X(dicFacReconTipo) X(dicFacStatus) X(dicMailSendStatus) X(dicManutPeriodo) X(dicMetodoAmortizacao) X(dicMetricaVida) \
    X(dicNaturezaActivo) X(dicNaturezaClassificador) X(dicReportStatus) X(dicReports) X(dicTarefaBemStatus) \
    X(dicTarefaStatus) X(dicTipoAbate) X(dicTipoAquisicao) X(dicTipoCCO) X(dicTipoContrato) X(dicTipoFac) \
    X(dicTipoIntervencao) X(dicTipoManutencao) X(dicTipoTarefa) X(dicUnidade) X(dicUserPermission) X(dicYesNo) \
    X(janrainSignOn)
// clang-format on

// Empty in-memory tables shaped like the server's object types: the columns in the
// server's order, the unique primary index "PrimaryKey" on the type's key, opened.
// The column lists come from the schema file shared with the reference server.
class TExtDBOUtils
{
public:
    // The table of the type named exactly `dboName` (case matters), or none.
    static std::unique_ptr<MemTable> getMT(const QString &dboName);
    // Every type the schema describes, in the schema's order.
    static QStringList typeNames();

#define ZORV_DECLARE_GET_MT(name)                                                                                      \
    static std::unique_ptr<MemTable> getMT_##name()                                                                    \
    {                                                                                                                  \
        return require(QStringLiteral(#name));                                                                         \
    }
    ZORV_SERVER_OBJECT_TYPES(ZORV_DECLARE_GET_MT)
#undef ZORV_DECLARE_GET_MT

private:
    static std::unique_ptr<MemTable> require(const QString &dboName);
};

} // namespace zorv
