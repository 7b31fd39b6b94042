// The search vocabulary. Order matters: rows are walked top to bottom, and a
// longer appearance phrase stands before the shorter ones it contains because
// a matched synonym is removed before later rows are tried.
#include "ZTSearch/QueryRules.hpp"

namespace zt::QueryRules {

namespace {

using namespace std::string_view_literals;

// Entries are written as normalize leaves text, because containsPhrase compares bytes: lower case,
// no accents, single spaces. "Peatón" is therefore listed as peaton; an entry with an accent or a
// hyphen could not match normalised text.
constexpr std::string_view personWords[] = {"person",  "people",     "human",     "man",      "woman",
                                            "visitor", "pedestrian", "persona",   "personas", "hombre",
                                            "mujer",   "peaton",     "visitante", "行人",     "有人",
                                            "访客",    "男子",       "女子",      "人"};
// Under containsPhrase a phrase without Han matches whole words only, so singular and plural each
// need an entry: car does not cover cars. A Han entry matches anywhere, so 车 also covers 车辆.
constexpr std::string_view vehicleWords[] = {
    "vehicles",  "vehicle", "cars",   "car",   "truck",  "van",  "suv",   "bus",       "vehiculo",
    "vehiculos", "coche",   "coches", "carro", "carros", "auto", "autos", "camioneta", "camion",
    "furgoneta", "车辆",    "汽车",   "貨車",  "货车",   "卡车", "轿车",  "面包车",    "车"};
constexpr std::string_view packageWords[] = {"packages", "package",  "parcel",  "delivery", "box",
                                             "paquete",  "paquetes", "entrega", "caja",     "快递",
                                             "包裹",     "配送",     "纸箱"};
// Words such as puppy and kitten name the kind only; they stand in neither the dog nor the cat
// appearance row.
constexpr std::string_view petKindWords[] = {
    "pets",  "pet",    "dog",  "dogs",  "cat",      "cats", "puppy", "kitten", "mascota", "mascotas",
    "perro", "perros", "gato", "gatos", "cachorro", "宠物", "小狗",  "小猫",   "狗",      "猫"};

// 昨天晚上 contains both 昨天 and 晚上, which belong to the yesterday and evening rows, so this row has to
// come before them in timePhrases.
constexpr std::string_view lastNightWords[] = {"last night", "anoche", "昨晚", "昨天晚上"};
constexpr std::string_view yesterdayWords[] = {"yesterday", "ayer", "昨天", "昨日"};
constexpr std::string_view todayWords[] = {"today", "hoy", "今天", "今日"};
// Spanish mañana can also mean tomorrow; after normalisation it is manana and counts as morning
// here.
constexpr std::string_view morningWords[] = {"morning", "manana", "早上", "上午", "清晨"};
constexpr std::string_view afternoonWords[] = {"afternoon", "tarde", "下午"};
// Words for tonight share the row with plain night, so the key alone does not tell the two apart.
constexpr std::string_view eveningWords[] = {"evening", "tonight", "night", "noche",
                                             "傍晚",    "夜间",    "晚上",  "今晚"};
// Only whole expressions are listed. The bare word week, though it is the row's key, does not
// match.
constexpr std::string_view weekWords[] = {"this week",   "past week",     "last week",
                                          "esta semana", "ultima semana", "过去一周",
                                          "这周",        "本周",          "最近一周"};

constexpr std::string_view frontDoorGroup[] = {
    "front door",        "front entrance", "main entrance", "puerta principal",
    "entrada principal", "正门",           "前门",          "大门"};
// "patio trasero" contains patio, a word of patioGroup, so this group stands earlier in
// cameraGroups.
constexpr std::string_view backyardGroup[] = {"backyard",       "back yard", "back garden", "patio trasero",
                                              "jardin trasero", "后院",      "後院"};
// "garage entrance", "entrada del garaje" and 车库入口 each contain a name from garageGroup, which is
// why the driveway precedes the garage.
constexpr std::string_view drivewayGroup[] = {
    "driveway", "garage entrance", "entrada del garaje", "entrada de autos", "车道", "车库入口"};
constexpr std::string_view garageGroup[] = {"garage", "garaje", "车库"};
constexpr std::string_view porchGroup[] = {"porch", "porche", "门廊"};
constexpr std::string_view patioGroup[] = {"patio", "courtyard", "庭院", "院子"};

// A hyphen turns into a space and Latin letters into lower case, so "T-shirt" is listed with "t
// shirt" and the Chinese form has a small t.
constexpr std::string_view redShirt[] = {"red shirt", "red t shirt", "camiseta roja", "camisa roja",
                                         "红色衬衫",  "红色上衣",    "红衣",          "红色t恤"};
constexpr std::string_view blueShirt[] = {"blue shirt", "camisa azul", "camiseta azul",
                                          "蓝色上衣",   "蓝衣",        "蓝色衬衫"};
constexpr std::string_view whiteShirt[] = {"white shirt", "camisa blanca", "camiseta blanca", "白色上衣",
                                           "白衣"};
constexpr std::string_view yellowShirt[] = {"yellow shirt", "camisa amarilla", "camiseta amarilla",
                                            "黄色上衣", "黄衣"};
constexpr std::string_view nightVision[] = {"night vision", "vision nocturna", "夜视"};
// "fire truck" and "camion de bomberos" include words of the truck row; matched and removed first,
// they do not count as a truck as well.
constexpr std::string_view fireTruck[] = {"fire truck", "fire engine", "camion de bomberos", "消防车"};
constexpr std::string_view police[] = {"police", "policial", "policia", "警车"};
// Within a list the longer Han form goes first. Removing 红 from 红色 before trying the longer form
// would leave a stray 色.
constexpr std::string_view red[] = {"red", "rojo", "roja", "红色", "红"};
constexpr std::string_view blue[] = {"blue", "azul", "蓝色", "蓝"};
constexpr std::string_view white[] = {"white", "blanco", "blanca", "白色", "白"};
constexpr std::string_view black[] = {"black", "negro", "negra", "黑色", "黑"};
// "Café" and "marrón" reach this list without their accents.
constexpr std::string_view brown[] = {"brown", "marron", "cafe", "棕色", "褐色"};
constexpr std::string_view yellow[] = {"yellow", "amarillo", "amarilla", "黄色", "黄"};
constexpr std::string_view green[] = {"green", "verde", "绿色", "绿"};
constexpr std::string_view orange[] = {"orange", "naranja", "橙色", "橘色"};
constexpr std::string_view gray[] = {"gray", "grey", "gris", "灰色", "灰"};
constexpr std::string_view hat[] = {"hat", "cap", "sombrero", "gorra", "帽子"};
constexpr std::string_view jacket[] = {"jacket", "coat", "chaqueta", "abrigo", "外套", "夹克"};
constexpr std::string_view uniform[] = {"uniform", "uniforms", "uniforme", "uniformes", "制服"};
constexpr std::string_view backpack[] = {"backpack", "mochila", "背包"};
constexpr std::string_view snow[] = {"snow", "nieve", "雪地"};
constexpr std::string_view fire[] = {"flames", "llamas", "火焰"};  // "fire" itself is not a synonym
constexpr std::string_view goggles[] = {"goggles", "gafas", "护目镜"};
// "dark street" and "calle oscura" contain the plain words for street, so this row must be tried
// before that one.
constexpr std::string_view darkStreet[] = {"dark street", "calle oscura", "昏暗街道"};
constexpr std::string_view street[] = {"street", "calle", "街上"};
constexpr std::string_view indoors[] = {"interior", "indoors", "内部"};
constexpr std::string_view striped[] = {"striped", "a rayas", "条纹"};
constexpr std::string_view spotted[] = {"spotted", "manchado", "manchada", "斑点"};
// The words suv, van, truck and bus are in vehicleWords too, so one word can name both a kind and
// an appearance.
constexpr std::string_view suv[] = {"suv", "todoterreno", "越野车"};
constexpr std::string_view van[] = {"van", "furgoneta", "面包车"};
// As whole words, camion does not match inside camioneta, so both are listed.
constexpr std::string_view truck[] = {"truck", "camioneta", "camion", "卡车", "货车"};
constexpr std::string_view bus[] = {"bus", "autobus", "巴士"};
// 狗 also matches inside 小狗, which therefore needs no entry here.
constexpr std::string_view dog[] = {"dogs", "dog", "perros", "perro", "狗"};
constexpr std::string_view cat[] = {"cats", "cat", "gatos", "gato", "猫"};

}  // namespace

// SearchKind::vehicleDeparture has no row, so no synonym in this table leads to it. A new row
// needs the array size raised with it.
constexpr std::array<KindRow, 4> kindSynonyms{{
    {SearchKind::person, personWords},
    {SearchKind::vehicle, vehicleWords},
    {SearchKind::package, packageWords},
    {SearchKind::pet, petKindWords},
}};

// The first member is the row's key and the second the phrases that stand for it; the key need not
// be among them, as with week.
constexpr std::array<PhraseRow, 7> timePhrases{{
    {"last night", lastNightWords},
    {"yesterday", yesterdayWords},
    {"today", todayWords},
    {"morning", morningWords},
    {"afternoon", afternoonWords},
    {"evening", eveningWords},
    {"week", weekWords},
}};

// Groups carry no key, so a place is known only by its names. Each span points at a constant array
// above, which lives as long as the program.
constexpr std::array<std::span<const std::string_view>, 6> cameraGroups{
    {frontDoorGroup, backyardGroup, drivewayGroup, garageGroup, porchGroup, patioGroup}};

// When adding a row, place it before each row whose phrases its own phrases contain: the shirt
// rows precede the plain colours, "fire truck" precedes "truck", and "dark street" precedes
// "street". The size in the type has to grow with the list.
constexpr std::array<PhraseRow, 34> appearancePhrases{{
    {"red shirt", redShirt},
    {"blue shirt", blueShirt},
    {"white shirt", whiteShirt},
    {"yellow shirt", yellowShirt},
    {"night vision", nightVision},
    {"fire truck", fireTruck},
    {"police", police},
    {"red", red},
    {"blue", blue},
    {"white", white},
    {"black", black},
    {"brown", brown},
    {"yellow", yellow},
    {"green", green},
    {"orange", orange},
    {"gray", gray},
    {"hat", hat},
    {"jacket", jacket},
    {"uniform", uniform},
    {"backpack", backpack},
    {"snow", snow},
    {"fire", fire},
    {"goggles", goggles},
    {"dark street", darkStreet},
    {"street", street},
    {"indoors", indoors},
    {"striped", striped},
    {"spotted", spotted},
    {"suv", suv},
    {"van", van},
    {"truck", truck},
    {"bus", bus},
    {"dog", dog},
    {"cat", cat},
}};

// Both words are also keys of appearancePhrases and entries of petKindWords, so a change of
// spelling has to be made in all three places.
constexpr std::array<std::string_view, 2> petWords{"dog", "cat"};

}  // namespace zt::QueryRules
