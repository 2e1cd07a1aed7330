// The call the synchronisation makes to store one audited record, for the
// server benchmarks: XRecData plus the whole form data of a laptop.
#pragma once

#include "foundation/json.h"

#include <string>

namespace zorv::bench {

// Builds the request text for one putTarefaBem call: a fixed laptop form and its XRecData summary.
// Only the task number and the record id change between calls, so every call is nearly the same
// size.
inline std::string putTarefaBemCall(long long tarefa, const std::string &xrecId)
{
    const Json json = {{"Tipo_id", "Computador Portátil"},
                       {"localizacao", "Edifício Sede / Piso 1 / Gabinete 1.05"},
                       {"ProprietBem", "Câmara Municipal de Vale Formoso"},
                       {"departamento", "Divisão de Informática"},
                       {"marca", "Lenovo"},
                       {"modelo", "Pro 450"},
                       {"numSerie", "PF3K2L9X"},
                       {"is_imobilizado", 1},
                       {"estado", "Bom"},
                       {"quantidade", 1},
                       {"valorAquisicao", 899.9},
                       {"dimensoes", {{"larg", 36}, {"prof", 25}, {"alt", 2}}},
                       {"conjfunc", {{"secundario", 0}, {"numInventario", 0}}},
                       {"acessorios", {"Carregador", "Mala de Transporte"}},
                       {"processador", "Intel Core i5"},
                       {"memoriaRam", 16},
                       {"sistemaOperativo", "Windows 11 Pro"},
                       {"observacoes", "Portátil atribuído ao gabinete de apoio; verificar bateria."}};
    // localizacaoName and tipoName are copied from the form, so the summary and the form always
    // agree.
    const Json rec = {{"XRecData",
                       {{"name", "Computador Portátil Lenovo Pro 450"},
                        {"etiquetas", "300123"},
                        {"etiquetasAntigas", ""},
                        {"etiquetasNumSerie", ""},
                        {"tipoEtiq", "single_com"},
                        {"etiq", "300123"},
                        {"dbID", 0},
                        {"TipoFicha_id", 3},
                        {"numBens", 1},
                        {"numeroInventario", 12},
                        {"dt_create", "2026/12/12 10:11:12"},
                        {"dt_edit", "2026/12/12 10:15:00"},
                        {"localizacaoName", json["localizacao"]},
                        {"tipoName", json["Tipo_id"]},
                        {"auditDate", "1899/12/30 00:00:00"},
                        {"auditObs", ""},
                        {"auditStatus", 0},
                        {"auditUser", 0},
                        {"auditTipoEtiq", ""},
                        {"newEtiq", 0}}},
                      {"json", json}};
    // The data array is ordered as the method takes it: task, record id, then the record object.
    // It is serialised with jsonToAscii into a single string.
    return jsonToAscii({{"action", "tarefaAPI"},
                        {"method", "putTarefaBem"},
                        {"type", "rpc"},
                        {"tid", 3},
                        {"data", {tarefa, xrecId, rec}}});
}

} // namespace zorv::bench
