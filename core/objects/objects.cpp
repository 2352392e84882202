// Objects of the system: creation at start, the run-time registry, captions and
// the key-usage texts.
#include "zex/objects.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include "zelrtl2/translate.h"

namespace {

// An object to create at start. docNid is the number the program's own tables use for it; the NID
// that OpenSSL hands out at run time is kept apart in gRuntimeNids, and zexNid turns the first
// into the second.
struct SystemObject {
  int docNid;
  const char* oid;
  const char* sn;
  const char* caption;
};

// A caption for one object. docNid is either an OpenSSL NID below 1515 or a number from
// kSystemObjects, so it must pass through zexNid before it is compared with a NID from OpenSSL.
struct LongNameRow {
  int docNid;
  const char* caption;
};

// Objects that stock OpenSSL lacks, created at start under these OIDs. The OIDs
// appear in certificates and requests the system issues: never change one.
const SystemObject kSystemObjects[] = {
    {1515, "1.2.804.2.1.1.1.2.2", "UAEnforced", "Усиленный сертификат"},
    {1516, "1.2.804.2.1.1.1.3.9", "UAExtKeyUsage_Stamp", "Пeчать"},
    {1517, "1.3.6.1.4.1.99845.5.2.1", "regRequests", "Регистрация заявок"},
    {1518, "1.2.804.2.1.1.1.11.1.4.2.1", "EDRPOU_Code", "Код ЕДРПОУ"},
    {1519, "1.2.804.2.1.1.1.11.1.4.1.1", "TIN", "ИНН"},
    {1521, "1.3.6.1.4.1.99845.5.1.1", "zelmarProfileID", "Профиль сертификата"},
    {1522, "1.3.6.1.4.1.99845.5.2.2", "certRevRequests", "Удостоверение запросов на отмену"},
    {1523, "1.3.6.1.4.1.99845.5.2.3", "genNewKeys", "Генерация новых ключей"},
    {1524, "1.3.6.1.4.1.99845.5.2.4", "tempStartCert", "Временный стартовый сертификат"},
    {1525, "1.3.6.1.4.1.99845.5.3.1", "zelmarExtUserID", "Внешний идентификатор"},
    {1526, "1.3.6.1.4.1.99845.5.2.5", "issueStartCerts", "Выдача стартовых сертификатов"},
    {1527, "1.3.6.1.4.1.99845.5.3.2", "zelmarPSPNumber", "Паспортные данные"},
    {1528, "1.3.6.1.4.1.99845.5.1.2", "tokenInfo", "Идентификатор носителя"},
    {1529, "1.3.6.1.4.1.99845.5.1.3", "zelmarUID", "Идентификатор владельца"},
    {1530, "1.3.6.1.4.1.99845.5.3.3", "cardID", "№ удостоверения"},
    {1531, "1.3.6.1.4.1.99845.5.2.6", "nonPublic", "Непубличный"},
    {1532, "1.3.6.1.4.1.99845.5.6.3", "serviceMark", "служебный"},
    {1533, "1.3.6.1.4.1.99845.5.2.7", "genKAKeys", "Сгенерировать ключи связи"},
    {1534, "1.3.6.1.4.1.99845.5.6.4", "kaPublicKey", "Открытый ключ связи"},
    {1535, "1.2.804.2.1.1.1.1.3.4", "dstu4145-cofactorDH-kdf", "ДСТУ ISO/IEC 15946-3 2006"},
    {1536, "1.3.6.1.4.1.99845.5.5.1.0", "ka_uacurve0", "ДСТУ ISO/IEC 15946-3 2006, ОП 163"},
    {1537, "1.3.6.1.4.1.99845.5.5.1.1", "ka_uacurve1", "ДСТУ ISO/IEC 15946-3 2006, ОП 167"},
    {1538, "1.3.6.1.4.1.99845.5.5.1.2", "ka_uacurve2", "ДСТУ ISO/IEC 15946-3 2006, ОП 173"},
    {1539, "1.3.6.1.4.1.99845.5.5.1.3", "ka_uacurve3", "ДСТУ ISO/IEC 15946-3 2006, ОП 179"},
    {1540, "1.3.6.1.4.1.99845.5.5.1.4", "ka_uacurve4", "ДСТУ ISO/IEC 15946-3 2006, ОП 191"},
    {1541, "1.3.6.1.4.1.99845.5.5.1.5", "ka_uacurve5", "ДСТУ ISO/IEC 15946-3 2006, ОП 233"},
    {1542, "1.3.6.1.4.1.99845.5.5.1.6", "ka_uacurve6", "ДСТУ ISO/IEC 15946-3 2006, ОП 257"},
    {1543, "1.3.6.1.4.1.99845.5.5.1.7", "ka_uacurve7", "ДСТУ ISO/IEC 15946-3 2006, ОП 307"},
    {1544, "1.3.6.1.4.1.99845.5.5.1.8", "ka_uacurve8", "ДСТУ ISO/IEC 15946-3 2006, ОП 367"},
    {1545, "1.3.6.1.4.1.99845.5.5.1.9", "ka_uacurve9", "ДСТУ ISO/IEC 15946-3 2006, ОП 431"},
    {1546, "1.3.6.1.4.1.99845.5.4.1", "p12RequestBag", "PKCS12-контейнер запроса на сертификат"},
    {1547, "1.3.6.1.4.1.99845.5.4.2", "p12StorageKeyBag", "PKCS12-контейнер секретного ключа"},
    {1548, "1.3.6.1.4.1.99845.5.4.3", "p12TemplateBag", "PKCS12-контейнер шаблона криптопараметров"},
    {1549, "1.3.6.1.4.1.99845.5.4.4", "p12StorageKeyType", "тип ключа хранения"},
    {1550, "1.3.6.1.4.1.99845.5.1.4", "kaParams", "Параметры ключей связи"},
    {1551, "1.2.804.2.1.1.1.11.1.4.11.1", "unzr", "№ записи в дем  реестре"},
    {1552, "1.2.804.2.1.1.1.2.1", "uaQcs", "Квалифицированный сертификат"},
    {1553, "1.3.6.1.4.1.99845.5.6.1", "qcsTitle", "Qualified Certificate Statements \t"},
    {1554, "0.4.0.1862.1.4", "qcSSCD", "Сгенерирован на защищенном устройстве"},
    {1555, "0.4.0.1862.1.1", "qcCompliance", "EU квалифицированный сертификат"},
    {1556, "0.4.0.1862.1.2", "qcLimitValue", "Лимит транзакций"},
    {1557, "0.4.0.1862.1.3", "qcRetentionPeriod", "Период хранения, лет"},
    {1558, "0.4.0.1862.1.5", "qcPDS", "Краткая характеристика политики PKI"},
    {1559, "0.4.0.1862.1.6", "qcType", "Тип сертификата"},
    {1560, "0.4.0.1862.1.6.1", "qct-esign", "Электронная подпись"},
    {1561, "0.4.0.1862.1.6.2", "qct-eseal", "Печать юр. лица"},
    {1562, "0.4.0.1862.1.6.3", "qct-web", "WEB-сайт"},
    {1563, "1.3.6.1.5.5.7.11.2", "id-qcs-pkixQCSyntax-v2", "Синтаксис PKIX QC Profile V2"},
    {1565, "0.4.0.194121.1.1", "qcs-semanticsId-Natural", "Правила семантики для физ. лица"},
    {1566, "0.4.0.194121.1.2", "qcs-semanticsId-Legal", "Правила семантики для юр. лица"},
    {1567, "1.2.804.2.1.1.1.1.3.6.1.1", "k_dstu4145le", "ДСТУ 4145-2002,ПБ + ДСТУ 7564:2014 в режиме 'Купина-256'"},
    {1568, "1.2.804.2.1.1.1.1.3.6.2.1", "k384_dstu4145le", "ДСТУ 4145-2002,ПБ + ДСТУ 7564:2014 в режиме 'Купина-384'"},
    {1569, "1.2.804.2.1.1.1.1.3.6.3.1", "k512_dstu4145le", "ДСТУ 4145-2002,ПБ + ДСТУ 7564:2014 в режиме 'Купина-512'"},
    {1572, "1.3.6.1.4.1.99845.5.2.8", "certServiceDOV", "Служба сертификатов DOV"},
    {1573, "1.3.6.1.4.1.99845.5.2.9", "issueOrdinaryCert", "Издать как простой сертификат"},
    {1574, "1.3.6.1.4.1.99845.5.4.5", "x509ModificationTime", "Дата модификации"},
    {1575, "1.3.6.1.4.1.99845.5.2.10", "stdCodeSigning", "Стандартная подпись кода"},
    {1576, "1.2.804.2.1.1.1.1.1.3", "dstu7624", "ДСТУ 7624:2014"},
    {1577, "1.2.804.2.1.1.1.1.1.3.5", "dstu7624-cbc", "ДСТУ 7624:2014 СBC"},
    {1578, "1.2.804.2.1.1.1.1.1.3.5.1", "dstu7624-cbc-128", "ДСТУ 7624:2014 128-СBC"},
    {1579, "1.2.804.2.1.1.1.1.1.3.5.2", "dstu7624-cbc-256", "ДСТУ 7624:2014 256-СBC"},
    {1580, "1.2.804.2.1.1.1.1.1.3.5.3", "dstu7624-cbc-512", "ДСТУ 7624:2014 512-СBC"},
    {1581, "1.2.804.2.1.1.1.1.2.2.1", "dstu7564-256", "ДСТУ 7564:2014 в режиме 'Купина-256'"},
    {1582, "1.2.804.2.1.1.1.1.2.2.2", "dstu7564-384", "ДСТУ 7564:2014 в режиме 'Купина-384'"},
    {1583, "1.2.804.2.1.1.1.1.2.2.3", "dstu7564-512", "ДСТУ 7564:2014 в режиме 'Купина-512'"},
    {1584, "1.2.804.2.1.1.1.1.1.1.1", "dstu28147-ecb", "ДСТУ ГОСТ 28147-2009 простая замена"},
    {1585, "1.2.804.2.1.1.1.1.1.3.1", "dstu7624-ecb", "ДСТУ 7624:2014 ЕСВ"},
    {1586, "1.2.804.2.1.1.1.1.1.3.1.1", "dstu7624-ecb-128", "ДСТУ 7624:2014 128-ЕСВ"},
    {1587, "1.2.804.2.1.1.1.1.1.3.1.2", "dstu7624-ecb-256", "ДСТУ 7624:2014 256-ЕСВ"},
    {1588, "1.2.804.2.1.1.1.1.1.3.1.3", "dstu7624-ecb-512", "ДСТУ 7624:2014 512-ЕСВ"},
    {1589, "1.2.804.2.1.1.1.1.1.3.2", "dstu7624-ctr", "ДСТУ 7624:2014 CTR"},
    {1590, "1.2.804.2.1.1.1.1.1.3.2.1", "dstu7624-ctr-128", "ДСТУ 7624:2014 128-CTR"},
    {1591, "1.2.804.2.1.1.1.1.1.3.2.2", "dstu7624-ctr-256", "ДСТУ 7624:2014 256-CTR"},
    {1592, "1.2.804.2.1.1.1.1.1.3.2.3", "dstu7624-ctr-512", "ДСТУ 7624:2014 512-CTR"},
    {1593, "1.2.804.2.1.1.1.1.1.3.3", "dstu7624-cfb", "ДСТУ 7624:2014 CFB"},
    {1594, "1.2.804.2.1.1.1.1.1.3.3.1", "dstu7624-cfb-128", "ДСТУ 7624:2014 128-CFB-128"},
    {1595, "1.2.804.2.1.1.1.1.1.3.3.2", "dstu7624-cfb-256", "ДСТУ 7624:2014 256-CFB-256"},
    {1596, "1.2.804.2.1.1.1.1.1.3.3.3", "dstu7624-cfb-512", "ДСТУ 7624:2014 512-CFB-512"},
    {1597, "1.2.804.2.1.1.1.1.1.3.4", "dstu7624-cmac", "ДСТУ 7624:2014 CMAC"},
    {1598, "1.2.804.2.1.1.1.1.1.3.4.1", "dstu7624-cmac-128", "ДСТУ 7624:2014 128-CMAC-128"},
    {1599, "1.2.804.2.1.1.1.1.1.3.4.2", "dstu7624-cmac-256", "ДСТУ 7624:2014 256-CMAC-256"},
    {1600, "1.2.804.2.1.1.1.1.1.3.4.3", "dstu7624-cmac-512", "ДСТУ 7624:2014 512-CMAC-512"},
    {1601, "1.2.804.2.1.1.1.1.1.3.6", "dstu7624-ofb", "ДСТУ 7624:2014 OFB"},
    {1602, "1.2.804.2.1.1.1.1.1.3.6.1", "dstu7624-ofb-128", "ДСТУ 7624:2014 128-OFB"},
    {1603, "1.2.804.2.1.1.1.1.1.3.6.2", "dstu7624-ofb-256", "ДСТУ 7624:2014 256-OFB"},
    {1604, "1.2.804.2.1.1.1.1.1.3.6.3", "dstu7624-ofb-512", "ДСТУ 7624:2014 512-OFB"},
    {1605, "1.3.6.1.4.1.99845.5.5.2.1", "strumok-256", "ДСТУ 8845:2019 в режиме 'СТРУМОК-256'"},
    {1606, "1.3.6.1.4.1.99845.5.5.2.2", "strumok-512", "ДСТУ 8845:019 в режиме 'СТРУМОК-512'"},
    {1607, "1.3.6.1.4.1.99845.5.1.5", "hiddenCert", "Непубличный сертификат"},
    {1608, "0.4.0.19495.2", "psd2-qcStatement", "Атрибуты OpenBanking"},
    {1609, "0.4.0.19495.1.1", "psd2-role-psp-as", "Обслуживание счетов (AS)"},
    {1610, "0.4.0.19495.1.2", "psd2-role-psp-pi", "Инициирование платежей (PI)"},
    {1611, "0.4.0.19495.1.3", "psd2-role-psp-ai", "Информационные услуги (AI)"},
    {1612, "0.4.0.19495.1.4", "psd2-role-psp-ic", "Выпуск карт (IC)"},
    {1613, "1.3.6.1.4.1.99845.5.6.2", "psd2_qc_unspec", "Не определено"},
    {1614, "0.4.0.1862.1.7", "qcCClegislation", "Cоответствие законодательству"},
};

// Searched from the top in both directions, by NID in zexObjectCaption and by text in nid_byLN,
// and the first match wins. The captions are also lookup and translation keys, so even spacing
// counts: the two spaces in the row of 861 are part of its key.
const LongNameRow kLongNames[] = {
    {48, "Эл. адрес"},
    {649, "Имя субъекта(MS UPN)"},
    {177, "Доступ к информации об УЦ"},
    {285, "Биометрические данные"},
    {286, "Свойства квалифицирванного сертификата"},
    {398, "Доступ к информации о субъекте"},
    {129, "TLS-аутентификация сервера"},
    {130, "TLS-аутентификация клиета"},
    {131, "Подпись кода"},
    {132, "Защита эл. почты"},
    {133, "Формирование меток времени"},
    {180, "ЭП OCSP откликов"},
    {179, "Серт.ЦСК"},
    {363, "Сервер меток времени"},
    {785, "Репозитарий ЦСК"},
    {13, "Полное имя"},
    {100, "Фамилия"},
    {105, "Серийный номер"},
    {14, "Страна"},
    {15, "Населенный пункт"},
    {16, "Область"},
    {660, "Адрес"},
    {17, "Организация"},
    {18, "Подразделение"},
    {106, "Должность"},
    {861, "Почтовый  адрес"},
    {661, "Почтовый индекс"},
    {862, "Почтовый ящик"},
    {864, "Телефон"},
    {867, "Факс"},
    {173, "Имя"},
    {99, "Имя, отчество"},
    {101, "Инициалы"},
    {769, "Персональные данные"},
    {82, "Идентификатор ключа"},
    {84, "Сроки действия личного ключа"},
    {85, "Альтернативное имя владельца"},
    {86, "Альтернативное имя издателя"},
    {87, "Базовые ограничения"},
    {88, "Номер СОС"},
    {141, "Причина отзыва"},
    {142, "Дата компрометации ключа"},
    {140, "Дельта-индикатор"},
    {771, "Издатель сертификата"},
    {666, "Ограничение имен"},
    {103, "Точка распределения СОС"},
    {89, "Политики применения сертификата"},
    {746, "Любая политика применения"},
    {747, "Соответствие политик"},
    {90, "Идентификатор центра сертификации"},
    {401, "Ограничение политик сертификатов"},
    {126, "Уточненное назначение ключа"},
    {857, "Точка распределения дельта-СОС"},
    {71, "Тип сертификата Netscape"},
    {77, "Netscape имя сервера SSL"},
    {78, "Комметарий Netscape"},
    {1160, "ДСТУ 4145-2002, ОП 163"},
    {1161, "ДСТУ 4145-2002, ОП 167"},
    {1162, "ДСТУ 4145-2002, ОП 173"},
    {1163, "ДСТУ 4145-2002, ОП 179"},
    {1164, "ДСТУ 4145-2002, ОП 191"},
    {1165, "ДСТУ 4145-2002, ОП 233"},
    {1166, "ДСТУ 4145-2002, ОП 257"},
    {1167, "ДСТУ 4145-2002, ОП 307"},
    {1168, "ДСТУ 4145-2002, ОП 367"},
    {1169, "ДСТУ 4145-2002, ОП 431"},
    {1581, "ДСТУ 7564:2014 в режиме 'Купина-256'"},
    {1582, "ДСТУ 7564:2014 в режиме 'Купина-384'"},
    {1583, "ДСТУ 7564:2014 в режиме 'Купина-512'"},
    {1576, "ДСТУ 7624:2014"},
    {1585, "ДСТУ 7624:2014 ЕСВ"},
    {1586, "ДСТУ 7624:2014 128-ЕСВ"},
    {1587, "ДСТУ 7624:2014 256-ЕСВ"},
    {1588, "ДСТУ 7624:2014 512-ЕСВ"},
    {1589, "ДСТУ 7624:2014 CTR"},
    {1590, "ДСТУ 7624:2014 128-CTR"},
    {1591, "ДСТУ 7624:2014 256-CTR"},
    {1592, "ДСТУ 7624:2014 512-CTR"},
    {1593, "ДСТУ 7624:2014 CFB"},
    {1594, "ДСТУ 7624:2014 128-CFB-128"},
    {1595, "ДСТУ 7624:2014 256-CFB-256"},
    {1596, "ДСТУ 7624:2014 512-CFB-512"},
    {1597, "ДСТУ 7624:2014 CMAC"},
    {1598, "ДСТУ 7624:2014 128-CMAC-128"},
    {1599, "ДСТУ 7624:2014 256-CMAC-256"},
    {1600, "ДСТУ 7624:2014 512-CMAC-512"},
    {1577, "ДСТУ 7624:2014 СBC"},
    {1578, "ДСТУ 7624:2014 128-СBC"},
    {1579, "ДСТУ 7624:2014 256-СBC"},
    {1580, "ДСТУ 7624:2014 512-СBC"},
    {1601, "ДСТУ 7624:2014 OFB"},
    {1602, "ДСТУ 7624:2014 128-OFB"},
    {1603, "ДСТУ 7624:2014 256-OFB"},
    {1604, "ДСТУ 7624:2014 512-OFB"},
    {1515, "Усиленный сертификат"},
    {1516, "Пeчать"},
    {1517, "Регистрация заявок"},
    {1518, "Код ЕДРПОУ"},
    {1519, "ИНН"},
    {1521, "Профиль сертификата"},
    {1522, "Удостоверение запросов на отмену"},
    {1523, "Генерация новых ключей"},
    {1524, "Временный стартовый сертификат"},
    {1525, "Внешний идентификатор"},
    {1526, "Выдача стартовых сертификатов"},
    {1527, "Паспортные данные"},
    {1528, "Идентификатор носителя"},
    {1529, "Идентификатор владельца"},
    {1530, "№ удостоверения"},
    {1531, "Непубличный"},
    {1532, "служебный"},
    {1533, "Сгенерировать ключи связи"},
    {1534, "Открытый ключ связи"},
    {1535, "ДСТУ ISO/IEC 15946-3 2006"},
    {1536, "ДСТУ ISO/IEC 15946-3 2006, ОП 163"},
    {1537, "ДСТУ ISO/IEC 15946-3 2006, ОП 167"},
    {1538, "ДСТУ ISO/IEC 15946-3 2006, ОП 173"},
    {1539, "ДСТУ ISO/IEC 15946-3 2006, ОП 179"},
    {1540, "ДСТУ ISO/IEC 15946-3 2006, ОП 191"},
    {1541, "ДСТУ ISO/IEC 15946-3 2006, ОП 233"},
    {1542, "ДСТУ ISO/IEC 15946-3 2006, ОП 257"},
    {1543, "ДСТУ ISO/IEC 15946-3 2006, ОП 307"},
    {1544, "ДСТУ ISO/IEC 15946-3 2006, ОП 367"},
    {1545, "ДСТУ ISO/IEC 15946-3 2006, ОП 431"},
    {1546, "PKCS12-контейнер запроса на сертификат"},
    {1547, "PKCS12-контейнер секретного ключа"},
    {1548, "PKCS12-контейнер шаблона криптопараметров"},
    {1549, "тип ключа хранения"},
    {1550, "Параметры ключей связи"},
    {1551, "№ записи в дем  реестре"},
    {1552, "Квалифицированный сертификат"},
    {1553, "Qualified Certificate Statements \t"},
    {1554, "Сгенерирован на защищенном устройстве"},
    {1555, "EU квалифицированный сертификат"},
    {1556, "Лимит транзакций"},
    {1557, "Период хранения, лет"},
    {1558, "Краткая характеристика политики PKI"},
    {1559, "Тип сертификата"},
    {1560, "Электронная подпись"},
    {1561, "Печать юр. лица"},
    {1562, "WEB-сайт"},
    {1563, "Синтаксис PKIX QC Profile V2"},
    {1565, "Правила семантики для физ. лица"},
    {1566, "Правила семантики для юр. лица"},
    {1567, "ДСТУ 4145-2002,ПБ + ДСТУ 7564:2014 в режиме 'Купина-256'"},
    {1568, "ДСТУ 4145-2002,ПБ + ДСТУ 7564:2014 в режиме 'Купина-384'"},
    {1569, "ДСТУ 4145-2002,ПБ + ДСТУ 7564:2014 в режиме 'Купина-512'"},
    {1605, "ДСТУ 8845:2019 в режиме 'СТРУМОК-256'"},
    {1606, "ДСТУ 8845:019 в режиме 'СТРУМОК-512'"},
    {1572, "Служба сертификатов DOV"},
    {1573, "Издать как простой сертификат"},
    {1574, "Дата модификации"},
    {1575, "Стандартная подпись кода"},
    {1089, "Идентификатор организации"},
    {83, "Назначение сертификата"},
    {1158, "ДСТУ 4145-2002,ПБ"},
    {1159, "ДСТУ 4145-2002,ПБ BE"},
    {1575, "Стандартная подпись кода"},
    {1607, "Непубличный сертификат"},
    {1608, "Атрибуты OpenBanking"},
    {1609, "Обслуживание счетов (AS)"},
    {1610, "Инициирование платежей (PI)"},
    {1611, "Информационные услуги (AI)"},
    {1612, "Выпуск карт (IC)"},
    {1613, "Не определено"},
    {1614, "Cоответствие законодательству"},
    {1584, "ДСТУ ГОСТ 28147-2009 простая замена"},
    {1153, "ДСТУ ГОСТ 28147-2009 CTR"},
    {1154, "ДСТУ ГОСТ 28147-2009 CFB"},
    {1155, "ДСТУ ГОСТ 28147-2009 WARP"},
    {1156, "HMAC ДСТУ ГОСТ 34311:2009"},
    {1157, "ДСТУ ГОСТ 34311:2009"},
    {408, "ECC"},
    {6, "RSA"},
};

// The span of numbers kept for system objects. A row added to kSystemObjects must lie inside it,
// because zexCreateSystemObjects uses the difference as an index without testing it; a row 1615
// would need the upper bound raised first.
constexpr int kFirstSystemNid = 1515;
constexpr int kLastSystemNid = 1614;
// Run-time NIDs by docNid - 1515, in 100 slots: 1519 is in slot 4. As a static array it starts out
// all zero, which equals NID_undef and means not created. Numbers without a row in kSystemObjects,
// such as 1520, keep that zero.
int gRuntimeNids[kLastSystemNid - kFirstSystemNid + 1];

// One named bit. A row whose bit is -1 ends a table, and the loops over these rows stop there and
// not at a count.
struct BitName {
  int bit;
  const char* ln;  // translation key
  const char* sn;
};

// The bit number serves both as the number in OpenSSL's table and as the shift in the masks of
// bitsOfText and keyUsage_s. The texts must hold no comma, since bitsOfText splits its input at
// commas and could not match such a name.
const BitName kKeyUsageBits[] = {
    {0, "Цифровая подпись", "digitalSignature"},
    {1, "Неотрекаемость", "nonRepudiation"},
    {2, "Шифрование сеансовых ключей", "keyEncipherment"},
    {3, "Шифрование данных", "dataEncipherment"},
    {4, "Согласование ключей", "keyAgreement"},
    {5, "Подпись сертификатов", "keyCertSign"},
    {6, "Подпись СОС", "cRLSign"},
    {7, "Только зашифрование", "encipherOnly"},
    {8, "Только расшифрование", "decipherOnly"},
    {-1, nullptr, nullptr}};

// Bits of the Netscape certificate-type extension.
const BitName kNsCertTypeBits[] = {
    {0, "SSL Клиент", "client"},
    {1, "SSL Сервер", "server"},
    {2, "Эл.почта", "email"},
    {3, "Подпись объектов", "objsign"},
    {4, "Резерв", "reserved"},
    {5, "SSL ЦСК", "sslCA"},
    {6, "ЦСК эл. почты", "emailCA"},
    {7, "ЦСК ЦП объектов", "objCA"},
    {-1, nullptr, nullptr}};

// The two tables in OpenSSL's layout, long names in the current language. They
// are always translated from the source tables above, so translating again (for
// another language) never translates a translation.
constexpr size_t kBitRows = 10;
// Ten rows are just enough for the nine key usages and the end row; the eight Netscape types and
// their end row take nine. A longer source table needs a larger kBitRows, or fillBitNames cuts it
// short.
BIT_STRING_BITNAME gKeyUsageNames[kBitRows];
BIT_STRING_BITNAME gNsCertTypeNames[kBitRows];
// Guards the filling of both tables and gBitNamesMade. The functions that call makeBitNames take
// it first; makeBitNames does not lock, and since the mutex is not recursive it must not start to.
std::mutex gBitNamesLock;
// Set after the first fill, so that zexBitNames and zexBitNamesCopy build the tables on demand. A
// language change does not clear it; translateBitNames refills the tables regardless of it.
bool gBitNamesMade = false;

// Copies rows until the source's end row. The long names in out are borrowed pointers, either to
// the source literals or to the translator's texts, so nothing here is to be freed.
void fillBitNames(const BitName* source, BIT_STRING_BITNAME* out, bool translate) {
  size_t i = 0;
  // The test i + 1 < kBitRows keeps one place for the end row: with ten rows at most nine names
  // are copied, at indexes 0 to 8.
  for (; source[i].bit >= 0 && i + 1 < kBitRows; ++i)
    out[i] = {source[i].bit, translate ? zmrTranslateString(source[i].ln) : source[i].ln, source[i].sn};
  // The end row is written at the place where copying stopped, whichever condition stopped it.
  // Readers of the table walk until they meet it, so it must never be left out.
  out[i] = {-1, nullptr, nullptr};
}

// Call with gBitNamesLock held. Both tables are filled in one go, so they are in the same
// language. With language ID 1 the source texts are used as they stand.
void makeBitNames() {
  // zmrTranslateString's texts live as long as the process: the tables may point at them.
  const bool translate = getCurrentLanguageID() != 1;
  fillBitNames(kKeyUsageBits, gKeyUsageNames, translate);
  fillBitNames(kNsCertTypeBits, gNsCertTypeNames, translate);
  // Set last, after both tables are complete.
  gBitNamesMade = true;
}

// Copies into memory from new[], to match the delete[] in freeDescr. Null stays null, so an absent
// text remains absent in the copy.
char* dupText(const char* text) {
  if (!text) return nullptr;
  // The count includes the closing zero: "TIN" takes 4 bytes, and memcpy then copies the zero
  // along with the text.
  const size_t n = std::strlen(text) + 1;
  char* copy = new char[n];
  std::memcpy(copy, text, n);
  return copy;
}

// Language ID 1 is the one in which the source texts are shown untranslated; makeBitNames applies
// the same test.
bool translationWanted() { return getCurrentLanguageID() != 1; }

// Items of a comma-separated text, trimmed, matched against one column of the table.
template <class Match>
uint32_t bitsOfText(const char* text, Match match) {
  // Bits are gathered with OR, so a repeated item changes nothing and the order of items does not
  // matter.
  uint32_t bits = 0;
  TCStringList items;
  // A null text is treated like an empty one and ends in a mask of 0.
  items.assignText(text ? text : "", ",");
  for (int i = 0; i < items.count(); ++i) {
    TCString item = *items.at(i);
    // Works on a copy of the item. Without the trim, the second item of "digitalSignature,
    // cRLSign" would keep its leading space and match no row.
    item.trim();
    // Goes through all rows without stopping at a match. An item that matches none is passed over
    // silently, so a result of 0 can mean either no text or no known name.
    for (const BitName* b = kKeyUsageBits; b->bit >= 0; ++b)
      if (match(item, *b)) bits |= 1u << b->bit;
  }
  return bits;
}

}  // namespace

// ---- Registry -------------------------------------------------------------------

TC_OID_DESCRIPTOR_List::TC_OID_DESCRIPTOR_List() : TCNSSortedCollection(64, 64, false) {}

// The list is emptied here, while this class's overrides are still in force. In the base class's
// destructor a virtual call would no longer reach them.
TC_OID_DESCRIPTOR_List::~TC_OID_DESCRIPTOR_List() { shutDown(); }

// Records are ordered and found by short name. The name of a stored record must therefore not
// change, or the sorted order and the searches that depend on it break.
const void* TC_OID_DESCRIPTOR_List::keyOf(const void* item) const {
  return static_cast<const OID_DESCRIPTOR_str*>(item)->sn;
}

// Plain byte order, so case counts: "TIN" and "tin" are two objects. Null is not tested here;
// addOID and bySn turn null names away before a comparison can happen.
int TC_OID_DESCRIPTOR_List::compare(const void* key1, const void* key2) const {
  return std::strcmp(static_cast<const char*>(key1), static_cast<const char*>(key2));
}

// Hands a removed item to freeDescr. That is right because addOID inserts nothing but records made
// by createDescr, whose texts are the record's own.
void TC_OID_DESCRIPTOR_List::freeItem(void* item) { freeDescr(static_cast<OID_DESCRIPTOR_str*>(item)); }

namespace {
// A record not yet handed to a registry: freed with its texts.
struct DescrFree {
  // Lets DescrPtr free a record together with its three texts. A plain delete would release the
  // structure and leave the texts behind.
  void operator()(OID_DESCRIPTOR_str* d) const { TC_OID_DESCRIPTOR_List::freeDescr(d); }
};
using DescrPtr = std::unique_ptr<OID_DESCRIPTOR_str, DescrFree>;
}  // namespace

// Makes a deep copy, so the caller's texts may go away afterwards. The long name is translated at
// this moment and stays in that language even if the language changes later. The result belongs to
// the caller and is freed with freeDescr.
OID_DESCRIPTOR_str* TC_OID_DESCRIPTOR_List::createDescr(const OID_DESCRIPTOR_str* d) {
  // The braces set all pointers to null. If a later allocation throws, DescrPtr can then free the
  // half-filled record, since delete[] accepts null.
  DescrPtr copy(new OID_DESCRIPTOR_str{});
  copy->sn = dupText(d->sn);
  copy->oid = dupText(d->oid);
  copy->ln = dupText(d->ln ? zmrTranslateString(d->ln) : nullptr);
  // The NID in the caller's record is ignored. Zero marks an object OpenSSL has not yet been asked
  // for, which is what registerObjects looks for.
  copy->nid = 0;
  copy->flags = d->flags;
  return copy.release();
}

// For records from createDescr only, as the texts must come from new[]. The record that the
// four-argument addOID builds on its stack points at the caller's texts and must not come here.
void TC_OID_DESCRIPTOR_List::freeDescr(OID_DESCRIPTOR_str* d) {
  if (!d) return;
  delete[] d->sn;
  delete[] d->ln;
  delete[] d->oid;
  delete d;
}

// Stores a copy, then creates the object in OpenSSL and returns its NID. Zero means that the
// record was refused or that creation failed; in the second case the record stays in the list and
// registerObjects can try it again.
int TC_OID_DESCRIPTOR_List::addOID(const OID_DESCRIPTOR_str* d) {
  if (!d || !d->sn) return 0;
  // The short name decides whether an object is known. A second call with the same name returns
  // the stored NID and ignores the new OID, long name and flags.
  if (const OID_DESCRIPTOR_str* known = bySn(d->sn)) return known->nid;
  DescrPtr copy(createDescr(d));
  // If the list refuses the record, copy still owns it and frees it on return.
  if (insert(copy.get()) < 0) return 0;
  // Ownership must pass over right after a successful insert. If copy kept the record, it would
  // free it at the end of the function while the list still pointed at it.
  OID_DESCRIPTOR_str* kept = copy.release();  // the registry's from here on
  // The NID is written into the stored record, where bySn and byNID find it. It is not part of the
  // sort key, so changing it in place does not disturb the order.
  kept->nid = dll_OBJ_create(kept->oid, kept->sn, kept->ln);
  return kept->nid;
}

int TC_OID_DESCRIPTOR_List::addOID(const char* sn, const char* ln, const char* oid, uint32_t flags) {
  // The casts are needed because the structure holds non-const pointers. createDescr just reads
  // the texts and copies them, so literals may be passed.
  OID_DESCRIPTOR_str d{const_cast<char*>(sn), const_cast<char*>(ln), const_cast<char*>(oid), 0, flags};
  return addOID(&d);
}

// The result points into the registry and stays the registry's; callers must not free it. Null
// comes back for a null or unknown name.
OID_DESCRIPTOR_str* TC_OID_DESCRIPTOR_List::bySn(const char* sn) const {
  return sn ? static_cast<OID_DESCRIPTOR_str*>(findByKey(sn)) : nullptr;
}

// Zero stands both for an unknown name and for a stored object that OpenSSL has not created.
int TC_OID_DESCRIPTOR_List::nidBySn(const char* sn) const {
  const OID_DESCRIPTOR_str* d = bySn(sn);
  return d ? d->nid : 0;
}

// The list is sorted by short name, so a NID has to be searched for one record at a time.
OID_DESCRIPTOR_str* TC_OID_DESCRIPTOR_List::byNID(int nid) const {
  for (int i = 0; i < count(); ++i)
    if (at(i)->nid == nid) return at(i);
  return nullptr;
}

// Tries again the records whose creation failed in addOID. It returns how many succeeded in this
// call, not how many are registered in all.
int TC_OID_DESCRIPTOR_List::registerObjects() {
  int created = 0;
  for (int i = 0; i < count(); ++i) {
    OID_DESCRIPTOR_str* d = at(i);
    // Records that have a NID are skipped, so the call can be repeated and does not count them
    // again.
    if (d->nid != 0) continue;
    d->nid = dll_OBJ_create(d->oid, d->sn, d->ln);
    if (d->nid != 0) ++created;
  }
  return created;
}

// The registry is built at the first call, which makes it usable from other static initialisers
// whatever their order. The language guarantees that it is built once even with several threads;
// later changes to the list take no lock here.
TC_OID_DESCRIPTOR_List& zexObjectRegistry() {
  static TC_OID_DESCRIPTOR_List registry;
  return registry;
}

// ---- Exported functions ---------------------------------------------------------

extern "C" {

int ZeXRegisterObject(const OID_DESCRIPTOR_str* descriptor) {
  return zexObjectRegistry().addOID(descriptor);
}

int ZeXRegisterObjects() { return 0; }

// The index is a position in short-name order, not in order of registration. Adding an object can
// shift those behind it, so an index should not be kept across a registration.
OID_DESCRIPTOR_str* ZeXObjectsTable(int index) { return zexObjectRegistry().at(index); }

OID_DESCRIPTOR_str* OID_descrBySN(const char* sn) { return zexObjectRegistry().bySn(sn); }

OID_DESCRIPTOR_str* OID_descrByNid(int nid) { return zexObjectRegistry().byNID(nid); }

// Looks the object up first and creates it only if OpenSSL does not know it. An existing object
// keeps its names, and sn and ln are then ignored. With neither oid nor sn there is nothing to
// look up, and the result is NID_undef.
int dll_OBJ_create(const char* oid, const char* sn, const char* ln) {
  const char* text = oid ? oid : sn;
  if (!text) return NID_undef;
  // A failed lookup or creation leaves nothing on the caller's error queue.
  ERR_set_mark();
  int nid = OBJ_txt2nid(text);
  // Creation needs an OID. When a short name alone was given, the lookup is all that can be done
  // and NID_undef stands.
  if (nid == NID_undef && oid) nid = OBJ_create(oid, sn, ln);
  // Each call must reach this line once the mark is set, so a new early return between the two
  // would leave the mark on the queue.
  ERR_pop_to_mark();
  return nid;
}

// Stock libcrypto offers no way to rewrite long names or the CRL reason names;
// captions are served by zexObjectCaption instead.
bool tansalte_ln_table() {
  // The bit-name tables are this module's own, so they can be refilled for the current language.
  translateBitNames();
  return false;
}

// To be called after a change of language. It rebuilds the tables even if they are filled already,
// which zexBitNames does not do.
void translateBitNames() {
  std::lock_guard<std::mutex> hold(gBitNamesLock);
  makeBitNames();
}

// Serves the two extensions that have bit names; another NID gives null. The pointer leads to the
// shared table, so it must not be freed, and a later translateBitNames rewrites the rows behind
// it. zexBitNamesCopy gives rows that stay as they were.
const BIT_STRING_BITNAME* zexBitNames(int nid) {
  if (nid != NID_key_usage && nid != NID_netscape_cert_type) return nullptr;
  std::lock_guard<std::mutex> hold(gBitNamesLock);
  // Tested under the lock, so two threads asking for the first time do not both fill the tables.
  if (!gBitNamesMade) makeBitNames();
  return nid == NID_key_usage ? gKeyUsageNames : gNsCertTypeNames;
}

void translateSSLLongNames() { tansalte_ln_table(); }

// Compares byte for byte with the untranslated captions, so a translated caption is not found.
// "Страна" gives 14 directly, while "ИНН" gives 1519, which zexNid turns into its run-time NID, or
// 0 if that object was not created.
int nid_byLN(const char* ln) {
  if (!ln) return 0;
  for (const LongNameRow& row : kLongNames)
    if (std::strcmp(row.caption, ln) == 0) return zexNid(row.docNid);
  return 0;
}

// Picks the ASN.1 string type for an attribute: PrintableString for the telephone number and the
// listed codes, OCTET STRING otherwise. ruCheckAttrType can then adjust the type to the actual
// text.
int getAttrTypeByNid(int nid) {
  // These are the program's own numbers, not NIDs. The run-time NIDs are not known when the array
  // is set up, so the loop below converts them on each call.
  static const int kPrintable[] = {zexobj::EDRPOU_Code, zexobj::TIN,        zexobj::zelmarProfileID,
                                   zexobj::zelmarExtUserID, zexobj::zelmarPSPNumber, zexobj::cardID,
                                   zexobj::unzr};
  // Must come before the loop: zexNid gives 0 for an object that was not created, and an undefined
  // NID would then match it.
  if (nid == NID_undef) return V_ASN1_OCTET_STRING;
  if (nid == NID_telephoneNumber) return V_ASN1_PRINTABLESTRING;
  for (int doc : kPrintable)
    if (zexNid(doc) == nid) return V_ASN1_PRINTABLESTRING;
  return V_ASN1_OCTET_STRING;
}

// Replaces PrintableString by UTF8String as soon as a byte has its high bit set. "Київ" in UTF-8
// starts with 0xD0 and gives UTF8String; "12345678" stays printable. Other types and a null text
// leave the type unchanged.
int ruCheckAttrType(int type, const char* text) {
  if (type != V_ASN1_PRINTABLESTRING || !text) return type;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    if (*p & 0x80) return V_ASN1_UTF8STRING;
  return type;
}

// Reads the long names, ignoring case. "Цифровая подпись,Подпись СОС" gives bits 0 and 6, that is
// 1 + 64 = 65.
uint32_t l2_keyUsage(const char* text) {
  // Asked once, before the items are walked, so the whole text is matched under one language.
  const bool translate = translationWanted();
  return bitsOfText(text, [translate](const TCString& item, const BitName& b) {
    // The source text is accepted in any language and the translation in addition, so a text
    // written under language ID 1 is still read after a switch.
    return item.compareIC(b.ln) == 0 || (translate && item.compareIC(zmrTranslateString(b.ln)) == 0);
  });
}

// Reads the short names and so undoes keyUsage_s: "digitalSignature,keyCertSign" gives 1 + 32 =
// 33. These masks count bit 0 as 1 and are not OpenSSL's KU_ values, where digitalSignature is
// 0x80.
uint32_t s2_keyUsage(const char* text) {
  return bitsOfText(text, [](const TCString& item, const BitName& b) { return item.compareIC(b.sn) == 0; });
}

// Turns a number from the tables into the NID of the running process. Numbers below 1515 pass
// unchanged, so 14 stays 14; those above 1614 give NID_undef, and so does a system object until
// zexCreateSystemObjects has created it.
int zexNid(int docNid) {
  if (docNid < kFirstSystemNid) return docNid;
  if (docNid > kLastSystemNid) return NID_undef;
  return gRuntimeNids[docNid - kFirstSystemNid];
}

// The reverse of zexNid, by a search through the slots. A NID found in none of them is returned as
// it is, so 6 gives 6.
int zexDocNid(int nid) {
  // Empty slots hold 0 as well. Without this line an undefined NID would match the first empty
  // slot and come back as a system object.
  if (nid == NID_undef) return NID_undef;
  for (int i = 0; i <= kLastSystemNid - kFirstSystemNid; ++i)
    if (gRuntimeNids[i] == nid) return kFirstSystemNid + i;
  return nid;
}

// Has to run before system numbers are used, since zexNid answers NID_undef for them until then.
// It returns how many objects are still missing, so 0 means success.
int zexCreateSystemObjects() {
  int missing = 0;
  for (const SystemObject& o : kSystemObjects) {
    // A reference, so that the assignment below lands in the array itself.
    int& slot = gRuntimeNids[o.docNid - kFirstSystemNid];
    // Filled slots are left alone, so a repeated call tries just the missing objects. If OpenSSL
    // already knows the OID, dll_OBJ_create returns the existing NID and the slot takes that.
    if (slot == NID_undef) slot = dll_OBJ_create(o.oid, o.sn, o.caption);
    if (slot == NID_undef) ++missing;
  }
  return missing;
}

// Looks in the caption table first and falls back on OpenSSL's own long name. The text is borrowed
// and must not be freed.
const char* zexObjectCaption(int nid) {
  // Rows of objects not created map to 0, so without this test an undefined NID would get the
  // caption of the first such row.
  if (nid == NID_undef) return nullptr;
  for (const LongNameRow& row : kLongNames)
    if (zexNid(row.docNid) == nid)
      return translationWanted() ? zmrTranslateString(row.caption) : row.caption;
  // Reached by objects without a row in kLongNames. OpenSSL gives null for a NID it does not know,
  // so callers have to expect null here too.
  return OBJ_nid2ln(nid);
}

}  // extern "C"

// Takes the rows under the lock, so a later change of language does not alter the result. The
// structures are copied but the names are not: their pointers lead to the same texts as in the
// shared table. Another NID gives an empty vector, without even an end row.
std::vector<BIT_STRING_BITNAME> zexBitNamesCopy(int nid) {
  if (nid != NID_key_usage && nid != NID_netscape_cert_type) return {};
  std::lock_guard<std::mutex> hold(gBitNamesLock);
  if (!gBitNamesMade) makeBitNames();
  const BIT_STRING_BITNAME* table = nid == NID_key_usage ? gKeyUsageNames : gNsCertTypeNames;
  size_t rows = 0;
  while (table[rows].lname != nullptr) ++rows;
  // The + 1 takes the end row along, so code that walks to the end row works on the copy as well.
  // Key usage gives 10 entries, the Netscape types 9.
  return std::vector<BIT_STRING_BITNAME>(table, table + rows + 1);
}

// Writes the short names in bit order, untranslated, so that s2_keyUsage can read them back in any
// language. 33 gives "digitalSignature,keyCertSign"; bits above 8 have no row and are left out.
TCString keyUsage_s(uint32_t bits) {
  TCString text;
  for (const BitName* b = kKeyUsageBits; b->bit >= 0; ++b)
    if (bits & (1u << b->bit)) text.cat_printf("%s,", b->sn);
  // Removes the comma after the last name. With no known bit set the text is empty, and there is
  // no last character to cut off.
  if (!text.isEmpty()) text.resize(text.size() - 1);
  return text;
}
