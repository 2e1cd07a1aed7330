/*
 * Fills an empty server database with a fixed demonstration organisation. It creates three
 * entidades, two users who share one password, a custom asset form of groups and fields, the
 * dictionaries (types, brands and models, locations, owners, departments, classifier and plain
 * lists), and four audit tasks full of generated asset records. Seeder::run calls organisation,
 * form, dictionaries and audits in that order. dictionaries fills m_tipos, m_models and
 * m_locations, and audits draws every asset from them, so it must run later. All randomness comes
 * from Rng with fixed seeds. seedDemo runs the whole seeding in one locked transaction, only on an
 * empty database, then writes the field application's version file if it is missing.
 */
#include "server/admin/demo_seed.h"

#include "foundation/app_id.h"
#include "foundation/json.h"
#include "server/services/password.h"
#include "server/storage/server_db.h"
#include "server/storage/upload_store.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>
#include <vector>

namespace zorv {

namespace {

// A small fixed-seed generator: the demo must come out the same on every machine.
class Rng
{
public:
    // The seed is the whole state, so two generators built with the same seed give the same
    // sequence.
    explicit Rng(std::uint64_t seed) : m_state(seed) {}
    std::uint32_t next()
    {
        // A 64-bit linear congruential step. Unsigned arithmetic wraps modulo 2^64, so the result
        // is the same on any platform.
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        // Keeps the top 31 bits, so next() is always below 2^31. The high bits are taken because
        // the low bits of such a step repeat with short periods.
        return static_cast<std::uint32_t>(m_state >> 33);
    }
    // Returns 0..n-1 by modulo; for example below(5) gives 0 to 4. n must be positive, since 0
    // would divide by zero.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
    // Draws one index with below(size). The vector must not be empty, or below(0) would divide by
    // zero.
    template <class T> const T &pick(const std::vector<T> &v) { return v[static_cast<size_t>(below(int(v.size())))]; }

private:
    // Advanced by every next(), below() and pick() call, so adding or removing any draw shifts
    // every value drawn after it.
    std::uint64_t m_state;
};

using Strings = std::vector<std::string>;

// A fixed record stamp, written as recDate into every group and field, so the form does not depend
// on when seeding ran.
const char *const kRecDate = "2026-01-15 10:00:00";

// These numbers are the ids of the tipoficha entries (entry i+1 in the same order). They are also
// the values used in the tipos and tiposExclude strings of the form fields, such as "4,6".
enum Ficha
{
    Geral = 1,
    Mobiliario = 2,
    Informatica = 3,
    Viaturas = 4,
    Electrico = 5,
    Edificios = 6
};

// One sheet and its base type names. Each name becomes one or more "tipo" dictionary entries that
// carry this ficha.
struct TipoGroup
{
    int ficha;
    Strings names;
};

// Built once on first call. Its order fixes the tipo ids and the classifier items chosen by index,
// so reordering groups or names changes both.
const std::vector<TipoGroup> &tipoGroups()
{
    static const std::vector<TipoGroup> groups = {
        {Mobiliario,
         {"Cadeira", "Secretária", "Armário", "Mesa", "Estante", "Bengaleiro", "Sofá", "Bloco de Gavetas", "Arquivador",
          "Cacifo", "Balcão de Atendimento", "Quadro Branco", "Biombo", "Banco", "Vitrine"}},
        {Informatica,
         {"Computador Portátil", "Computador de Secretária", "Monitor", "Impressora", "Impressora Multifunções",
          "Digitalizador", "Servidor", "Switch de Rede", "Router", "Ponto de Acesso Wi-Fi", "Projector", "Tablet",
          "Telefone IP", "UPS", "Disco Externo", "Leitor de Código de Barras"}},
        {Viaturas,
         {"Ligeiro de Passageiros", "Ligeiro de Mercadorias", "Pesado de Mercadorias", "Pesado de Passageiros",
          "Motociclo", "Reboque", "Empilhador", "Tractor", "Varredora Mecânica"}},
        {Electrico,
         {"Frigorífico", "Microondas", "Ar Condicionado", "Aquecedor", "Ventilador", "Máquina de Café", "Fotocopiadora",
          "Destruidora de Papel", "Televisor", "Desfibrilhador", "Gerador"}},
        {Geral,
         {"Extintor", "Cofre", "Escadote", "Carrinho de Transporte", "Contentor de Resíduos", "Sinalética",
          "Obra de Arte", "Instrumento Musical"}},
        {Edificios, {"Edifício", "Armazém", "Pavilhão", "Terreno"}},
    };
    return groups;
}

// Furniture comes in uses; the other kinds are listed once.
const Strings kMobiliarioUses = {"", " (Escritório)", " (Reunião)", " (Arquivo)", " (Exterior)"};

// Only four sheets have brands. Assets of the Geral and Edificios sheets therefore get no marca,
// modelo or numSerie, and their titles fall back to the location.
const std::vector<std::pair<int, Strings>> &brandsByFicha()
{
    static const std::vector<std::pair<int, Strings>> brands = {
        {Informatica, {"HP",       "Dell",      "Lenovo",  "Asus",    "Acer",      "Apple",    "Samsung", "LG",
                       "Philips",  "Epson",     "Canon",   "Brother", "Xerox",     "Ricoh",    "Kyocera", "Cisco",
                       "Ubiquiti", "TP-Link",   "Netgear", "APC",     "Eaton",     "Logitech", "BenQ",    "ViewSonic",
                       "Fujitsu",  "Microsoft", "Huawei",  "Zebra",   "Honeywell", "Datalogic"}},
        {Viaturas,
         {"Renault", "Peugeot", "Citroën", "Toyota", "Nissan", "Volkswagen", "Mercedes-Benz", "Ford", "Fiat", "Opel",
          "Iveco", "MAN", "Honda", "Yamaha", "Jungheinrich", "Linde", "John Deere"}},
        {Mobiliario,
         {"Steelcase", "Herman Miller", "Vitra", "Kinnarps", "Sedus", "Haworth", "Ikea", "Famo", "Movelvivo",
          "Nautilus"}},
        {Electrico,
         {"Bosch", "Siemens", "Daikin", "Mitsubishi Electric", "Whirlpool", "Delta Cafés", "Dahle", "Fellowes", "Sony",
          "Panasonic", "Toshiba", "Philips Healthcare"}},
    };
    return brands;
}

// Each model name is one of these series, a three-digit number and sometimes an "s" suffix.
const Strings kModelSeries = {"Pro",   "Elite",  "Vision", "Office",  "Prime", "Nova",
                              "Atlas", "Vector", "Linea",  "Compact", "Max",   "Flex"};

// Each building gets 4 floors of 12 rooms. audits() names buildings by these exact strings, and
// m_locations is keyed by them.
const Strings kBuildings = {"Edifício Sede",        "Paços do Concelho",   "Armazém Municipal",
                            "Biblioteca Municipal", "Pavilhão Desportivo", "Centro Cultural"};
const Strings kRoomKinds = {"Gabinete", "Sala", "Sala de Reuniões", "Arquivo",
                            "Recepção", "Copa", "Oficina",          "Sala Técnica"};
const Strings kFloors = {"Piso -1", "Piso 0", "Piso 1", "Piso 2"};

// The first three names are the entidades' names. audits() uses kOwners[0], [1] and [2] as the
// owner stored in each task's assets.
const Strings kOwners = {"Câmara Municipal de Vale Formoso",
                         "Serviços Municipalizados de Vale Formoso",
                         "Junta de Freguesia de São Miguel",
                         "Estado Português",
                         "Em regime de comodato",
                         "Entidade terceira (aluguer)",
                         "Locação operacional"};

const Strings kDepartPrefixes = {"Divisão de", "Departamento de", "Serviço de", "Gabinete de"};
const Strings kDepartAreas = {"Obras Municipais",   "Ambiente",     "Recursos Humanos", "Finanças",
                              "Património",         "Educação",     "Cultura",          "Desporto",
                              "Acção Social",       "Urbanismo",    "Informática",      "Comunicação",
                              "Protecção Civil",    "Turismo",      "Aprovisionamento", "Contabilidade",
                              "Assuntos Jurídicos", "Fiscalização", "Trânsito",         "Águas e Saneamento"};

// Ten classes, with codes 01 to 10, index-aligned with kClassRates.
const Strings kClassNames = {"Edifícios e outras construções",
                             "Equipamento básico",
                             "Equipamento de transporte",
                             "Ferramentas e utensílios",
                             "Equipamento administrativo",
                             "Equipamento informático",
                             "Mobiliário",
                             "Equipamento de comunicação",
                             "Equipamento desportivo",
                             "Outros activos fixos tangíveis"};
// Every class gets all five subclasses, each with six items.
const Strings kSubclassNames = {"Uso corrente", "Uso intensivo", "Fixo", "Móvel", "Especializado"};
// The depreciation rate for class c, stored in taxa_amortiz. It is read by the same index as
// kClassNames, so both must keep ten entries.
const double kClassRates[] = {2.0, 12.5, 25.0, 14.28, 12.5, 33.33, 12.5, 20.0, 10.0, 10.0};

const Strings kCores = {"Branco",   "Preto",         "Cinzento",       "Prateado", "Azul",
                        "Vermelho", "Verde",         "Amarelo",        "Castanho", "Bege",
                        "Laranja",  "Madeira Clara", "Madeira Escura", "Grafite",  "Transparente"};
const Strings kMateriais = {"Madeira", "Aglomerado", "MDF",    "Metal", "Aço Inoxidável", "Alumínio",
                            "Vidro",   "Plástico",   "Tecido", "Pele",  "Napa",           "Acrílico"};
const Strings kEstados = {"Bom", "Razoável", "Mau", "Inoperacional", "Para abate"};
const Strings kSistemas = {
    "Windows 11 Pro", "Windows 10 Pro", "Windows Server 2022", "Windows Server 2019", "Ubuntu 24.04 LTS",
    "Debian 12",      "macOS 15",       "iPadOS 18",           "Android 15",          "ChromeOS"};
const Strings kCombustiveis = {"Gasolina", "Gasóleo", "GPL", "Eléctrico", "Híbrido", "Híbrido Plug-in"};
const Strings kAcessorios = {"Teclado",        "Rato",     "Carregador",         "Cabo de Alimentação",
                             "Cabo HDMI",      "Base",     "Mala de Transporte", "Comando",
                             "Tampo de Vidro", "Rodízios", "Apoio de Braços",    "Fechadura",
                             "Chave",          "Manual",   "Suporte de Parede"};

// One row of the dics table. literal is stored unchanged in the row.
struct Dic
{
    std::string id;
    std::string name;
    int literal;
};

// The list order gives each dictionary its sorter, 1 to 14.
const std::vector<Dic> kDics = {
    {"tipo", "Tipos de bem", 0},
    {"tipoficha", "Fichas", 0},
    {"marca", "Marcas", 0},
    {"modelo", "Modelos", 0},
    {"localizacao", "Localizações", 0},
    {"ProprietBem", "Proprietários", 0},
    {"departamento", "Departamentos", 0},
    {"classificador", "Classificador (CIBE)", 0},
    {"cor", "Cores", 1},
    {"material", "Materiais", 1},
    {"estado", "Estados de conservação", 1},
    {"sistemaoperativo", "Sistemas operativos", 1},
    {"combustivel", "Combustíveis", 1},
    {"acessorios", "Acessórios", 1},
};

// Writes every demo row through m_db. Between phases it keeps running id counters and the
// collections that dictionaries() fills for audits() to draw from.
class Seeder
{
public:
    // Keeps only a reference, so the database must outlive the seeder.
    Seeder(ServerDb &db) : m_db(db) {}

    // organisation creates the entidades and users that the tasks reference. dictionaries must
    // come before audits, because audits picks from m_tipos, m_models and m_locations, which would
    // otherwise be empty.
    void run(const std::string &password)
    {
        organisation(password);
        form();
        dictionaries();
        audits();
    }

private:
    // The entidade ids 7, 12 and 19 are fixed. They reappear in users.curr_entidade, the user
    // links, the flags and the audit tasks.
    void organisation(const std::string &password)
    {
        // Explicit ids are inserted, so a database that is not empty would collide; seedDemo only
        // calls this on an empty one.
        const std::vector<std::pair<qint64, std::string>> ents = {{7, "Câmara Municipal de Vale Formoso"},
                                                                  {12, "Serviços Municipalizados de Vale Formoso"},
                                                                  {19, "Junta de Freguesia de São Miguel"}};
        for (const auto &[id, name] : ents)
            m_db.exec("INSERT INTO entidades(id, name) VALUES(?,?)", {sqlInt(id), sqlText(name)});
        // Hashed once and stored for both users, so the one demo password opens both logins.
        const std::string hash = credentials::hashPassword(password);
        m_db.exec("INSERT INTO users(id, login, name, email, pwhash, curr_entidade) VALUES(?,?,?,?,?,?)",
                  {sqlInt(1), sqlText("demo"), sqlText("Utilizador de Demonstração"),
                   sqlText("demo@valeformoso.example"), sqlText(hash), sqlInt(7)});
        m_db.exec("INSERT INTO users(id, login, name, email, pwhash, curr_entidade) VALUES(?,?,?,?,?,?)",
                  {sqlInt(2), sqlText("tecnico"), sqlText("Técnica de Inventário"),
                   sqlText("inventario@valeformoso.example"), sqlText(hash), sqlInt(19)});
        // The demonstration's first user may also look at the web view.
        m_db.exec("UPDATE users SET admin=1 WHERE id=1");
        // Each tuple is (user, entidade, role). User 1 belongs to 7 and 12, and user 2 to 19 and
        // 7.
        const std::vector<std::tuple<qint64, qint64, std::string>> links = {
            {1, 7, "AD"}, {1, 12, "US"}, {2, 19, "US"}, {2, 7, "US"}};
        for (const auto &[user, ent, role] : links)
            m_db.exec("INSERT INTO user_entidades(user_id, entidade_id, role) VALUES(?,?,?)",
                      {sqlInt(user), sqlInt(ent), sqlText(role)});
        // 9000: the owner of an asset is mandatory.
        const std::vector<std::tuple<qint64, qint64, int>> flags = {{7, 9000, 1},  {7, 100, 1},  {7, 200, 0},
                                                                    {12, 9000, 0}, {12, 100, 1}, {19, 9000, 1}};
        // Each tuple is (entidade, flag, enabled). The same flag can be on for one entidade and
        // off for another.
        for (const auto &[ent, flag, on] : flags)
            m_db.exec("INSERT INTO entidade_flags(entidade_id, flag, enabled) VALUES(?,?,?)",
                      {sqlInt(ent), sqlInt(flag), sqlInt(on)});
    }

    // Stores the object as JSON text in form_objects, with type and id as columns and sorter both
    // as a column and inside the JSON.
    void putObject(const char *type, qint64 id, int sorter, const Json &data)
    {
        m_db.exec("INSERT INTO form_objects(type, id, sorter, data) VALUES(?,?,?,?)",
                  {sqlText(type), sqlInt(id), sqlInt(sorter), sqlText(data.dump())});
    }

    // The id passed here is the value that fields give in .group and that is stored as
    // GrupoCampos_id.
    void group(qint64 id, const std::string &name, int width, int columns, int sorter)
    {
        putObject("GrupoCampos", id, sorter,
                  {{"id", id},
                   {"name", name},
                   {"uiWidth", width},
                   {"uiColumns", columns},
                   {"sorter", sorter},
                   {"recVersion", 1},
                   {"recUser", 1},
                   {"recDate", kRecDate}});
    }

    // A field description with defaults, filled by designated initializers in form(). C++20
    // requires those initializers in declaration order, so reordering these members breaks the
    // calls.
    struct F
    {
        qint64 group = 0;
        std::string type{}, fieldName{}, caption{};
        int sorter = 0;
        std::string dic{};
        bool copiable = false, dicEditable = false, noMulti = false, header = false, labelOnTop = false;
        int size = 0, precision = 0, width = 60, height = 0;
        std::string right{}, tipos{}, tiposExclude{}, help{};
    };

    // Used when a field gives no height. Types not listed, such as "dic", "tipo", "numeric" and
    // "dim", get 36.
    static int defaultHeight(const std::string &type)
    {
        if (type == "string")
            return 27;
        if (type == "memo")
            return 54;
        if (type == "dicmulti")
            return 120;
        if (type == "conjfunc")
            return 55;
        if (type == "checkbox")
            return 28;
        if (type == "classificador")
            return 68;
        return 36;
    }

    // Example: the first call (Localização, type "dic") gets id 1 and uiHeight 36, and fieldSize 0
    // because it is not a string. The "numSerie" call gets fieldSize 50, and "descricao" keeps its
    // height of 60 instead of the memo default of 54.
    void field(const F &f)
    {
        // Ids are given in call order across all groups, so inserting a field shifts the id of
        // every later one.
        const qint64 id = ++m_fieldId;
        putObject("CustomField", id, f.sorter,
                  {{"id", id},
                   {"fieldtype", f.type},
                   {"is_hardcoded", f.header ? 1 : 0},
                   {"is_tablefield", 0},
                   {"is_visible", 1},
                   {"GrupoCampos_id", f.group},
                   {"name", f.caption},
                   {"helpText", f.help},
                   {"uiHeight", f.height ? f.height : defaultHeight(f.type)},
                   {"uiWidth", f.width},
                   {"sorter", f.sorter},
                   {"recVersion", 1},
                   {"recUser", 1},
                   {"recDate", kRecDate},
                   {"is_copiable", f.copiable ? 1 : 0},
                   {"is_dicEditable", f.dicEditable ? 1 : 0},
                   {"fieldName", f.fieldName},
                   {"fieldSize", f.size ? f.size : (f.type == "string" ? 100 : 0)},
                   {"fieldPrecision", f.precision},
                   {"dic", f.dic},
                   {"dicDBField", f.dic.empty() ? "" : "name"},
                   {"is_dic_editable", f.dicEditable ? 1 : 0},
                   {"no_multi", f.noMulti ? 1 : 0},
                   {"labelOnTop", f.labelOnTop ? 1 : 0},
                   {"is_headerfield", f.header ? 1 : 0},
                   {"rightCaption", f.right},
                   {"tiposFicha", f.tipos},
                   {"tiposFichaExclude", f.tiposExclude}});
    }

    // Defines groups 1 to 8 first, then the fields. Header fields keep group 0, and sorter orders
    // fields inside their group.
    void form()
    {
        // Arguments after the name are width, columns and sorter.
        group(1, "Identificação", 50, 1, 10);
        group(2, "Características", 50, 2, 20);
        group(3, "Dimensões e Valores", 50, 1, 30);
        group(4, "Estado e Conservação", 50, 2, 40);
        group(5, "Equipamento Informático", 100, 3, 50);
        group(6, "Viatura", 100, 2, 60);
        group(7, "Classificação Contabilística", 100, 1, 70);
        group(8, "Observações", 100, 2, 80);

        // Header fields, placed by the editor itself.
        field({.type = "dic",
               .fieldName = "localizacao",
               .caption = "Localização",
               .sorter = 1,
               .dic = "localizacao",
               .copiable = true,
               .dicEditable = true,
               .header = true});
        field({.type = "dic",
               .fieldName = "ProprietBem",
               .caption = "Proprietário",
               .sorter = 2,
               .dic = "ProprietBem",
               .copiable = true,
               .header = true});
        field({.type = "dic",
               .fieldName = "departamento",
               .caption = "Departamento",
               .sorter = 3,
               .dic = "departamento",
               .copiable = true,
               .dicEditable = true,
               .header = true});
        field({.type = "tipo",
               .fieldName = "Tipo_id",
               .caption = "Tipo de bem",
               .sorter = 4,
               .dic = "tipo",
               .copiable = true,
               .header = true,
               .help = "O tipo de bem define a ficha (campos) a preencher."});

        field({.group = 1,
               .type = "dic",
               .fieldName = "marca",
               .caption = "Marca",
               .sorter = 10,
               .dic = "marca",
               .copiable = true,
               .dicEditable = true,
               .tiposExclude = "6"});
        field({.group = 1,
               .type = "dic",
               .fieldName = "modelo",
               .caption = "Modelo",
               .sorter = 20,
               .dic = "modelo",
               .copiable = true,
               .dicEditable = true,
               .tiposExclude = "6"});
        field({.group = 1,
               .type = "string",
               .fieldName = "numSerie",
               .caption = "Nº de série",
               .sorter = 30,
               .noMulti = true,
               .size = 50,
               .tiposExclude = "6"});
        field({.group = 1,
               .type = "memo",
               .fieldName = "descricao",
               .caption = "Descrição",
               .sorter = 40,
               .copiable = true,
               .labelOnTop = true,
               .height = 60});

        field({.group = 2,
               .type = "dic",
               .fieldName = "cor",
               .caption = "Cor",
               .sorter = 10,
               .dic = "cor",
               .copiable = true,
               .dicEditable = true});
        field({.group = 2,
               .type = "dicmulti",
               .fieldName = "material",
               .caption = "Materiais",
               .sorter = 20,
               .dic = "material",
               .copiable = true,
               .dicEditable = true,
               .tipos = "2,5"}); // not "1": sheet 1 in the list stands for every sheet
        field({.group = 2,
               .type = "checkbox",
               .fieldName = "is_imobilizado",
               .caption = "Imobilizado",
               .sorter = 30,
               .copiable = true});
        field({.group = 2,
               .type = "conjfunc",
               .fieldName = "conjfunc",
               .caption = "Conjunto funcional",
               .sorter = 40,
               .noMulti = true,
               .help = "Um bem secundário faz parte do conjunto do bem principal indicado."});

        field({.group = 3,
               .type = "dim",
               .fieldName = "dimensoes",
               .caption = "Dimensões",
               .sorter = 10,
               .copiable = true,
               .right = "cm",
               .tiposExclude = "4,6"});
        field({.group = 3,
               .type = "numeric",
               .fieldName = "quantidade",
               .caption = "Quantidade",
               .sorter = 20,
               .precision = 0});
        field({.group = 3,
               .type = "numeric",
               .fieldName = "peso",
               .caption = "Peso",
               .sorter = 30,
               .precision = 2,
               .right = "kg"});
        field({.group = 3,
               .type = "numeric",
               .fieldName = "valorAquisicao",
               .caption = "Valor de aquisição",
               .sorter = 40,
               .noMulti = true,
               .precision = 2,
               .right = "EUR"});

        field({.group = 4, .type = "dic", .fieldName = "estado", .caption = "Estado", .sorter = 10, .dic = "estado"});
        field({.group = 4,
               .type = "string",
               .fieldName = "dataAquisicao",
               .caption = "Data de aquisição",
               .sorter = 20,
               .noMulti = true,
               .size = 10,
               .help = "Formato AAAA-MM-DD"});
        field({.group = 4, .type = "checkbox", .fieldName = "garantia", .caption = "Em garantia", .sorter = 30});
        field({.group = 4, .type = "memo", .fieldName = "obsEstado", .caption = "Notas de conservação", .sorter = 40});

        field({.group = 5,
               .type = "string",
               .fieldName = "processador",
               .caption = "Processador",
               .sorter = 10,
               .copiable = true,
               .size = 60,
               .tipos = "3"});
        field({.group = 5,
               .type = "numeric",
               .fieldName = "memoriaRam",
               .caption = "Memória",
               .sorter = 20,
               .copiable = true,
               .precision = 0,
               .right = "GB",
               .tipos = "3"});
        field({.group = 5,
               .type = "numeric",
               .fieldName = "discoGB",
               .caption = "Disco",
               .sorter = 30,
               .copiable = true,
               .precision = 0,
               .right = "GB",
               .tipos = "3"});
        field({.group = 5,
               .type = "dic",
               .fieldName = "sistemaOperativo",
               .caption = "Sistema operativo",
               .sorter = 40,
               .dic = "sistemaoperativo",
               .copiable = true,
               .dicEditable = true,
               .tipos = "3"});
        field({.group = 5,
               .type = "string",
               .fieldName = "hostname",
               .caption = "Nome na rede",
               .sorter = 50,
               .noMulti = true,
               .size = 40,
               .tipos = "3"});
        field({.group = 5,
               .type = "string",
               .fieldName = "enderecoIP",
               .caption = "Endereço IP",
               .sorter = 60,
               .noMulti = true,
               .size = 40,
               .tipos = "3"});

        field({.group = 6,
               .type = "string",
               .fieldName = "matricula",
               .caption = "Matrícula",
               .sorter = 10,
               .noMulti = true,
               .size = 12,
               .tipos = "4"});
        field({.group = 6,
               .type = "string",
               .fieldName = "dataMatricula",
               .caption = "Data da matrícula",
               .sorter = 20,
               .noMulti = true,
               .size = 10,
               .tipos = "4"});
        field({.group = 6,
               .type = "numeric",
               .fieldName = "quilometros",
               .caption = "Quilómetros",
               .sorter = 30,
               .noMulti = true,
               .precision = 0,
               .right = "km",
               .tipos = "4"});
        field({.group = 6,
               .type = "dic",
               .fieldName = "combustivel",
               .caption = "Combustível",
               .sorter = 40,
               .dic = "combustivel",
               .copiable = true,
               .tipos = "4"});

        field({.group = 7,
               .type = "classificador",
               .fieldName = "classificador",
               .caption = "Classificador",
               .sorter = 10,
               .dic = "classificador"});

        field({.group = 8,
               .type = "dicmulti",
               .fieldName = "acessorios",
               .caption = "Acessórios",
               .sorter = 10,
               .dic = "acessorios",
               .dicEditable = true,
               .tiposExclude = "4,6"});
        field({.group = 8,
               .type = "memo",
               .fieldName = "observacoes",
               .caption = "Observações",
               .sorter = 20,
               .labelOnTop = true,
               .height = 100});
    }

    // Trailing parameters default to empty text or 0, so simple lists store only dic, id and name.
    // taxa is bound as a double.
    void entry(const std::string &dic, qint64 id, const std::string &name, const std::string &code = {},
               const std::string &parentName = {}, qint64 parentId = 0, double taxa = 0, const std::string &path = {},
               qint64 ficha = 0, qint64 tipoClassificador = 0)
    {
        m_db.exec("INSERT INTO dic_entries(dic, id, name, code, parent_name, parent_id, taxa_amortiz, path_name, "
                  "tipo_ficha_id, tipo_classificador_id) VALUES(?,?,?,?,?,?,?,?,?,?)",
                  {sqlText(dic), sqlInt(id), sqlText(name), sqlText(code), sqlText(parentName), sqlInt(parentId),
                   QVariant(taxa), sqlText(path), sqlInt(ficha), sqlInt(tipoClassificador)});
    }

    // Unlike the other loops, which pre-increment, the first entry gets firstId itself. For
    // example, "cor" gets ids 700 to 714.
    void simpleList(const std::string &dic, const Strings &names, qint64 firstId)
    {
        qint64 id = firstId;
        for (const auto &n : names)
            entry(dic, id++, n);
    }

    // Writes the dics rows first (sorter 1 to 14), then the entries of each dictionary with fixed
    // id ranges.
    void dictionaries()
    {
        int sorter = 0;
        for (const Dic &d : kDics)
            m_db.exec("INSERT INTO dics(id, name, literal, sorter) VALUES(?,?,?,?)",
                      {sqlText(d.id), sqlText(d.name), sqlInt(d.literal), sqlInt(++sorter)});

        // Entry i gets id i+1, which matches the Ficha numbers.
        const Strings fichas = {"Geral",
                                "Mobiliário",
                                "Equipamento Informático",
                                "Viaturas",
                                "Equipamento Eléctrico e Electrónico",
                                "Edifícios e Construções"};
        for (size_t i = 0; i < fichas.size(); ++i)
            entry("tipoficha", qint64(i) + 1, fichas[i]);

        // Pre-incremented, so the first type ("Cadeira") is 101. The 15 furniture names times 5
        // uses give 101 to 175, and the six groups together end at 223, 123 types in all.
        qint64 tipoId = 100;
        for (const TipoGroup &g : tipoGroups())
            for (const auto &base : g.names)
                for (const auto &use : g.ficha == Mobiliario ? kMobiliarioUses : Strings{""}) {
                    // tipo_ficha_id links each type to its sheet, the ficha of its group.
                    entry("tipo", ++tipoId, base + use, {}, {}, 0, 0, {}, g.ficha);
                    // Assets store this name as Tipo_id and are drawn uniformly from this list, so
                    // furniture makes up 75 of the 123 choices.
                    m_tipos.push_back({base + use, g.ficha});
                }

        // A fixed seed, so the brands' models come out the same on every run.
        Rng rng(20260115);
        qint64 marcaId = 1000, modeloId = 5000;
        for (const auto &[ficha, brands] : brandsByFicha())
            for (const auto &brand : brands) {
                entry("marca", ++marcaId, brand);
                // 4 to 8 attempts per brand. Duplicate names are dropped, so a brand can end with
                // fewer models.
                const int count = 4 + rng.below(5);
                std::set<std::string> seen;
                for (int i = 0; i < count; ++i) {
                    // The number is 100 to 990 in steps of 10, and attempts 0, 3 and 6 get an "s"
                    // suffix, for example "Nova 430s".
                    const std::string model =
                        rng.pick(kModelSeries) + " " + std::to_string(100 + rng.below(90) * 10) + (i % 3 ? "" : "s");
                    // The set is per brand, so one model name can appear under two brands.
                    if (!seen.insert(model).second)
                        continue;
                    // parent_name and parent_id tie the model to the brand just inserted, whose id
                    // marcaId still holds.
                    entry("modelo", ++modeloId, model, {}, brand, marcaId);
                    m_models[ficha].push_back({brand, model});
                }
            }

        // 6 buildings × 4 floors × 12 rooms give ids 20001 to 20288.
        qint64 locId = 20000;
        for (size_t b = 0; b < kBuildings.size(); ++b)
            for (size_t f = 0; f < kFloors.size(); ++f)
                for (int r = 1; r <= 12; ++r) {
                    char room[32];
                    // The floor number is the index minus 1. For example, b=0, f=1, r=3 gives room
                    // "0.03" and kind index (0+1+3)%8=4, which yields "Edifício Sede / Piso 0 /
                    // Recepção 0.03".
                    std::snprintf(room, sizeof room, "%d.%02d", int(f) - 1, r);
                    const std::string name = kBuildings[b] + " / " + kFloors[f] + " / " +
                                             kRoomKinds[(b + f + r) % kRoomKinds.size()] + " " + room;
                    entry("localizacao", ++locId, name);
                    m_locations[kBuildings[b]].push_back(name);
                }

        // Owners get ids 300 to 306.
        simpleList("ProprietBem", kOwners, 300);
        // 4 prefixes × 20 areas give ids 401 to 480.
        qint64 depId = 400;
        for (const auto &p : kDepartPrefixes)
            for (const auto &a : kDepartAreas)
                entry("departamento", ++depId, p + " " + a);

        // 10 classes × 5 subclasses × 6 items give ids 60001 to 60300.
        qint64 classId = 60000;
        for (size_t c = 0; c < kClassNames.size(); ++c)
            for (size_t s = 0; s < kSubclassNames.size(); ++s)
                for (int i = 1; i <= 6; ++i) {
                    // The group index is (c+s) mod 6. For example, c=1, s=2 selects the fourth
                    // group, Electrico.
                    const TipoGroup &g = tipoGroups()[(c + s) % tipoGroups().size()];
                    // For c=1, s=2, i=1 the index is (7+6+1) mod 11 = 3, which yields "Aquecedor"
                    // with code "02.03.01" and rate 12.5.
                    const std::string &item = g.names[(c * 7 + s * 3 + size_t(i)) % g.names.size()];
                    char code[40];
                    std::snprintf(code, sizeof code, "%02d.%02d.%02d", int(c) + 1, int(s) + 1, i);
                    // The path joins class and subclass with a backslash. The last two arguments
                    // store 0 in tipo_ficha_id and 2 in tipo_classificador_id.
                    entry("classificador", ++classId, item, code, {}, 0, kClassRates[c],
                          kClassNames[c] + " \\ " + kSubclassNames[s], 0, 2);
                }

        simpleList("cor", kCores, 700);
        simpleList("material", kMateriais, 800);
        simpleList("estado", kEstados, 900);
        simpleList("sistemaoperativo", kSistemas, 950);
        simpleList("combustivel", kCombustiveis, 980);
        simpleList("acessorios", kAcessorios, 990);
    }

    // Builds an 8-4-4-4-12 hex identifier from six draws.
    static std::string guid(Rng &rng)
    {
        char out[40];
        // The third group is forced to 4xxx and the fourth to 8xxx–Bxxx, the version and variant
        // bits of a random UUID.
        std::snprintf(out, sizeof out, "%08X-%04X-%04X-%04X-%04X%08X", rng.next(), rng.next() & 0xFFFF,
                      (rng.next() & 0x0FFF) | 0x4000, (rng.next() & 0x3FFF) | 0x8000, rng.next() & 0xFFFF, rng.next());
        return out;
    }

    // Sets marca and modelo through the out parameters so auditTask can build a title. They stay
    // empty for sheets that have no models.
    Json assetData(Rng &rng, const std::string &tipo, int ficha, const std::string &location, std::string &marca,
                   std::string &modelo)
    {
        Json j = Json::object();
        j["Tipo_id"] = tipo;
        j["localizacao"] = location;
        j["ProprietBem"] = m_owner;
        // Takes one of the 4 prefixes and any area, so an asset's department is any of the 80
        // entries.
        j["departamento"] = kDepartPrefixes[size_t(rng.below(4))] + " " + rng.pick(kDepartAreas);
        // m_models holds keys only for the four sheets with brands.
        const auto models = m_models.find(ficha);
        if (models != m_models.end()) {
            const auto &[brand, model] = rng.pick(models->second);
            marca = brand;
            modelo = model;
            j["marca"] = brand;
            j["modelo"] = model;
            char serial[24];
            // Two capital letters and seven digits, for example "KQ0042117".
            std::snprintf(serial, sizeof serial, "%c%c%07u", 'A' + rng.below(26), 'A' + rng.below(26),
                          rng.next() % 10000000u);
            j["numSerie"] = serial;
        }
        j["is_imobilizado"] = 1;
        // 7 in 10 draws give "Bom" outright, and the rest pick among all five states, so about 76%
        // of assets are "Bom".
        j["estado"] = kEstados[size_t(rng.below(10) < 7 ? 0 : rng.below(int(kEstados.size())))];
        j["quantidade"] = 1;
        // Whole euros from 50 to 5049 plus 0 to 99 cents.
        j["valorAquisicao"] = double(50 + rng.below(5000)) + rng.below(100) / 100.0;
        // Both zero, so no asset is made part of another asset's functional set.
        j["conjfunc"] = {{"secundario", 0}, {"numInventario", 0}};
        j["garantia"] = rng.below(4) == 0 ? 1 : 0;
        if (ficha == Mobiliario) {
            j["cor"] = rng.pick(kCores);
            j["material"] = Json::array({rng.pick(kMateriais)});
            j["dimensoes"] = {
                {"larg", 40 + rng.below(160)}, {"prof", 40 + rng.below(60)}, {"alt", 45 + rng.below(170)}};
        }
        if (ficha == Informatica) {
            j["processador"] = rng.below(2) ? "Intel Core i5" : "AMD Ryzen 5";
            // 8 shifted left by 0 to 2 gives 8, 16 or 32.
            j["memoriaRam"] = 8 << rng.below(3);
            // 256, 512 or 1024.
            j["discoGB"] = 256 << rng.below(3);
            j["sistemaOperativo"] = rng.pick(kSistemas);
            char host[24];
            std::snprintf(host, sizeof host, "CMVF-PC%04d", rng.below(10000));
            j["hostname"] = host;
        }
        if (ficha == Viaturas) {
            char plate[16];
            // Two digits, two letters, two digits, for example "07-QX-42".
            std::snprintf(plate, sizeof plate, "%02d-%c%c-%02d", rng.below(100), 'A' + rng.below(26),
                          'A' + rng.below(26), rng.below(100));
            j["matricula"] = plate;
            j["quilometros"] = 1000 + rng.below(250000);
            j["combustivel"] = rng.pick(kCombustiveis);
        }
        return j;
    }

    void auditTask(qint64 id, qint64 entidade, qint64 user, const std::string &name, const Strings &buildings,
                   int count, const std::string &owner)
    {
        // assetData reads m_owner, so it must be set before the loop; each task overwrites it.
        m_owner = owner;
        // The demonstration's audit was made at ten in the morning where the server runs.
        const std::string made = storedFromLocal("2026/01/15 10:00:00");
        // The status is stored as 0, and created and updated get the same instant.
        m_db.exec("INSERT INTO tarefas(id, entidade_id, name, tipo_tarefa, status, obs, user_id, created, updated) "
                  "VALUES(?,?,?,?,0,?,?,?,?)",
                  {sqlInt(id), sqlInt(entidade), sqlText(name), sqlText("audit"),
                   sqlText("Auditoria anual do imobilizado"), sqlInt(user), sqlText(made), sqlText(made)});
        // A per-task seed (task 1201 gives 9510719), so a task's draws depend only on its id.
        // m_label and m_auditBem are still shared across tasks.
        Rng rng(std::uint64_t(id) * 7919u);
        for (int n = 1; n <= count; ++n) {
            // Needs m_tipos filled by dictionaries(), since pick on an empty list divides by zero.
            const auto &[tipo, ficha] = rng.pick(m_tipos);
            // Building names must be keys of m_locations. operator[] on an unknown name inserts an
            // empty list, and the next pick would divide by zero.
            const Strings &rooms = m_locations[rng.pick(buildings)];
            const std::string &location = rng.pick(rooms);
            std::string marca, modelo;
            Json data = assetData(rng, tipo, ficha, location, marca, modelo);
            // 0 to 87 gives "single_com" (88%), 88 to 96 "single_sem" (9%), and 97 to 99
            // "multi_sem" (3%).
            const int kind = rng.below(100);
            const std::string tipoEtiq = kind < 88 ? "single_com" : kind < 97 ? "single_sem" : "multi_sem";
            // Only "single_com" assets get a label number, counted from 300001 across all tasks in
            // call order.
            const std::string etiq = tipoEtiq == "single_com" ? std::to_string(++m_label) : std::string();
            // Multi assets overwrite quantity with 2 to 21.
            if (tipoEtiq == "multi_sem") {
                data["is_multi"] = true;
                data["quantidade"] = 2 + rng.below(20);
            }
            // Assets without a brand use the last location segment after "/ ", for example
            // "Extintor - Recepção 0.03".
            const std::string title = marca.empty() ? tipo + " - " + location.substr(location.rfind('/') + 2)
                                                    : tipo + " " + marca + " " + modelo;
            // numero_inventario is task id × 1000 + n, for example 1201001. audit_bem_id continues
            // from 500001 across tasks and ends at 500520 after all 520 assets. sent starts at 0.
            m_db.exec("INSERT INTO bens(tarefa_id, xrec_id, numero_inventario, name, tipo_etiq, etiq, name_tipo, "
                      "name_localiz, register_localiz, audit_bem_id, json, sent, updated) "
                      "VALUES(?,?,?,?,?,?,?,?,?,?,?,0,?)",
                      {sqlInt(id), sqlText(guid(rng)), sqlInt(id * 1000 + n), sqlText(title), sqlText(tipoEtiq),
                       sqlText(etiq), sqlText(tipo), sqlText(location), sqlText(location), sqlInt(++m_auditBem),
                       sqlText(data.dump()), sqlText(made)});
        }
    }

    // Four tasks with 240, 180, 60 and 40 assets. Their call order decides the shared label and
    // audit_bem_id numbers.
    void audits()
    {
        auditTask(1201, 7, 1, "Auditoria 2026 - Edifício Sede", {"Edifício Sede", "Paços do Concelho"}, 240,
                  kOwners[0]);
        auditTask(1202, 7, 0, "Auditoria 2026 - Armazém e Pavilhão", {"Armazém Municipal", "Pavilhão Desportivo"}, 180,
                  kOwners[0]);
        auditTask(1203, 12, 1, "Auditoria SMVF 2026", {"Centro Cultural"}, 60, kOwners[1]);
        auditTask(1204, 19, 2, "Auditoria da Junta 2026", {"Biblioteca Municipal"}, 40, kOwners[2]);
    }

    // Every insert goes through this reference.
    ServerDb &m_db;
    // The last field id given, so field ids start at 1.
    qint64 m_fieldId = 0;
    // The last label number given, so labels start at 300001.
    qint64 m_label = 300000;
    // The last audit_bem_id given, so they start at 500001.
    qint64 m_auditBem = 500000;
    // The owner for the task being generated.
    std::string m_owner;
    // Type name and sheet for every "tipo" entry, filled in id order.
    std::vector<std::pair<std::string, int>> m_tipos;
    // Per sheet, the (brand, model) pairs that were inserted.
    std::map<int, std::vector<std::pair<std::string, std::string>>> m_models;
    // Per building, the full names of its rooms.
    std::map<std::string, Strings> m_locations;
};

} // namespace

// The lock the seeding takes on a shared database.
const qint64 kSeedLock = 0x7a6f7264; // "zord"

// Seeds only if the database holds nothing yet, then makes sure the field application's version
// file exists.
void seedDemo(ServerDb &db, const std::filesystem::path &dataDir, const std::string &demoPassword)
{
    {
        // Scoped so the transaction ends before the version file is written.
        DbTransaction tr(db);
        // Processes started together on one empty database seed it once: the
        // others wait for its turn and then find it seeded.
        if (const char *lock = db.dialect().transactionLock())
            db.query(lock, {sqlInt(kSeedLock)})->step();
        // The early return leaves the function, so the version file is only written by the process
        // that seeded. The transaction is left without commit.
        if (!db.isEmpty())
            return;
        // Runs all four phases on a temporary seeder inside the open transaction.
        Seeder(db).run(demoPassword);
        // Runs after every explicit-id insert and before the commit, so it is part of the same
        // transaction.
        db.keepIdsAhead();
        tr.commit();
    }
    // The current version of the field application, as the update query reports it.
    const std::filesystem::path version = dataDir / "updates" / (appid::applicationId().toStdString() + ".version");
    // An existing file is kept; only a missing one is written, holding the version and a newline.
    if (!std::filesystem::exists(version))
        UploadStore(dataDir, 0).writeFile(version, appid::version().toStdString() + "\n");
}

} // namespace zorv
