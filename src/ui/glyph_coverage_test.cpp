#include "ui/glyph_coverage.h"
#include "ui/theme_palette.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QXmlStreamReader>
#include <gtest/gtest.h>
#include <set>

using namespace kestrune;

namespace {

const QString sourceRoot = QStringLiteral(KESTRUNE_SOURCE_ROOT);

// The interface face from the source tree, as the application registers it at launch.
void registerInterfaceFonts() {
    static const bool registered = [] {
        const QDir fonts(sourceRoot + QStringLiteral("/resources/fonts"));
        for (const QString& file : fonts.entryList({QStringLiteral("*.ttf")}))
            QFontDatabase::addApplicationFont(fonts.filePath(file));
        return true;
    }();
    (void)registered;
}

QString fromPoint(char32_t point) {
    return QString::fromUcs4(&point, 1);
}

// Every text a table holds: the English ids and their translations (plural forms too), leaving out
// what the compiled table leaves out.
QStringList tableTexts(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QStringList texts;
    QXmlStreamReader reader(&file);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == u"message") {
            texts.append(reader.attributes().value(QStringLiteral("id")).toString());
        } else if (reader.name() == u"translation") {
            const QString type = reader.attributes().value(QStringLiteral("type")).toString();
            const bool shown = type != u"vanished" && type != u"obsolete";
            // A plural translation holds its forms as child elements.
            QString text;
            while (reader.readNext() != QXmlStreamReader::EndElement || reader.name() != u"translation") {
                if (reader.isCharacters())
                    text += reader.text();
                if (reader.atEnd())
                    break;
            }
            if (shown)
                texts.append(text);
        }
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    return texts;
}

} // namespace

TEST(GlyphCoverage, TellsWhatTheFontsLeaveAsBoxes) {
    registerInterfaceFonts();
    const QFont font = interfaceFont(12);
    struct Row {
        const char* name;
        QString text;
        bool drawn;
    };
    const char32_t nowhere = 0x10FFFD; // private use: no face has it
    const char32_t russia[] = {0x1F1F7, 0x1F1FA};
    const std::vector<Row> rows{
        {"latin", QStringLiteral("Send to DBI"), true},
        {"cyrillic and accents", QStringLiteral("Отправить в DBI · Português (Brasil) · Español"), true},
        {"typography", QStringLiteral("… “a” «b» — c → d › e × f"), true},
        {"the replacement character", QStringLiteral("locked\uFFFD.txt"), false},
        {"a character no face has", fromPoint(nowhere), false},
        {"one such character among letters", QStringLiteral("ab") + fromPoint(nowhere) + QStringLiteral("cd"),
         false},
        {"a flag", QString::fromUcs4(russia, 2), true},
        {"a flag among letters", QStringLiteral("ab ") + QString::fromUcs4(russia, 2) + QStringLiteral(" cd"),
         true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(canDrawText(row.text, font), row.drawn) << row.name;
}

// Every character of every interface text, in each language, comes out of the interface face or a
// face it falls back to: none is an empty box.
TEST(GlyphCoverage, EveryCharacterOfTheInterfaceTextsIsDrawn) {
    registerInterfaceFonts();
    QStringList texts;
    const QDir tables(sourceRoot + QStringLiteral("/resources/translations"));
    const QStringList names = tables.entryList({QStringLiteral("*.ts")});
    ASSERT_EQ(names.size(), 4);
    for (const QString& name : names)
        texts += tableTexts(tables.filePath(name));
    ASSERT_GT(texts.size(), 1000);
    // Texts the views write without looking them up: separators, key caps, the launcher's tail.
    texts.append(QStringLiteral("— › · … × │ ← → •"));

    std::set<char32_t> points;
    for (const QString& text : texts)
        for (const char32_t point : text.toUcs4())
            if (point >= 0x20)
                points.insert(point);
    for (const QFont& font : {interfaceFont(12), interfaceFont(12, QFont::Bold), fixedInterfaceFont(10)}) {
        QStringList missing;
        for (const char32_t point : points)
            if (!canDrawText(fromPoint(point), font))
                missing.append(QStringLiteral("U+%1 %2")
                                   .arg(quint32(point), 4, 16, QLatin1Char('0'))
                                   .arg(fromPoint(point)));
        EXPECT_TRUE(missing.isEmpty())
            << font.family().toStdString() << ": " << missing.join(", ").toStdString();
    }
}
