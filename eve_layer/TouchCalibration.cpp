/*
 * Loads a touch calibration (six transform values and the conditions they were made under) from a
 * QSettings file, judges whether it can work, and writes it to the controller's registers.
 * TouchCalibration_Load picks the file, checks it before and after Qt parses it, then hands the
 * open settings to TouchCalibration_Read, which takes the six numbers, the conditions and the
 * geometry test in that order. The internal checks return an empty QString for success and a
 * reason otherwise, and the public readers pass that reason on through an optional why. An empty
 * panel in TouchCalibration_t marks unrecorded conditions, and several functions depend on it.
 */
#include "TouchCalibration.h"

#include "displaysettings.h"
#include "displaysettings_tables.h"
#include "eve_check.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace {

// The position in this list is the index into transform[]. kTransformRegisters must keep the same
// order, since the value read under key i is written to register i.
const char* const kTransformKeys[6] = {"TransformA", "TransformB", "TransformC",
                                       "TransformD", "TransformE", "TransformF"};
const char* const kTransformRegisters[6] = {"__REG_TOUCH_TRANSFORM_A", "__REG_TOUCH_TRANSFORM_B",
                                            "__REG_TOUCH_TRANSFORM_C", "__REG_TOUCH_TRANSFORM_D",
                                            "__REG_TOUCH_TRANSFORM_E", "__REG_TOUCH_TRANSFORM_F"};

// Holds the conditions when the caller gives no group; the six transform keys then stay at the top
// level. Reader::key makes the difference.
const char kConditionsGroup[] = "Calibration";
// These are recorded together or not at all: one key present makes readConditions demand the rest.
const char* const kConditionKeys[] = {"Panel", "Width", "Height", "Rotate", "Chip", "Time"};

// The sizes a recorded panel name may stand for. readConditions dereferences the width and height
// of whichever it finds, so a size added here needs both in the parameter tables.
const PanelSize kPanelSizes[] = {Size_35, Size_43, Size_50, Size_70};
const ChipGeneration kGenerations[] = {EVE_1, EVE_2, EVE_3};

// REG_ROTATE's values: bit 1 turns the picture by a quarter; EVE_1 has only 0 and 1.
const uint32_t kPortraitBit = 2;
const uint32_t kLastRotation = 7;
const uint32_t kLastEve1Rotation = 1;

// ---- What the six values do on a frame ---------------------------------------------------------

// The touch engine reports raw positions from 0 to 1023 on each axis.
const double kRawMax = 1023;

struct Vec {
    double x, y;
};
// Corners in order around the shape, so that neighbouring entries share an edge. overlaps takes
// its edges from entries 0 to 2 and relies on this.
typedef std::array<Vec, 4> Quad;

// Where the corners of the raw range land: screen x = A * raw x + B * raw y + C, screen y =
// D * raw x + E * raw y + F, each a signed 16.16 number. A parallelogram.
Quad rawRangeOnFrame(const uint32_t transform[6]) {
    double k[6];
    // The cast restores the sign before scaling: 0xFFFF0000 becomes -65536 and so -1.0, where the
    // unsigned value would give 65535.
    for (int i = 0; i < 6; ++i)
        k[i] = int32_t(transform[i]) / 65536.0;
    const Vec raw[4] = {{0, 0}, {kRawMax, 0}, {kRawMax, kRawMax}, {0, kRawMax}};
    Quad corners;
    for (size_t i = 0; i < 4; ++i)
        corners[i] = {k[0] * raw[i].x + k[1] * raw[i].y + k[2],
                      k[3] * raw[i].x + k[4] * raw[i].y + k[5]};
    return corners;
}

// Two convex shapes overlap unless their projections onto one of their edges' normals are
// apart.
bool apartAlong(Vec axis, const Quad& a, const Quad& b) {
    // The axis need not have length 1, because both shapes are projected onto the same one and
    // their ranges stretch alike.
    auto range = [axis](const Quad& shape) {
        // Starting from the infinities lets the first corner set both ends.
        double low = INFINITY, high = -INFINITY;
        for (const Vec& p : shape) {
            const double d = p.x * axis.x + p.y * axis.y;
            low = std::min(low, d);
            high = std::max(high, d);
        }
        return std::pair{low, high};
    };
    auto [aLow, aHigh] = range(a);
    auto [bLow, bHigh] = range(b);
    // The comparison is strict, so shapes that merely touch are not apart.
    return aHigh < bLow || bHigh < aLow;
}

// Two edges of the parallelogram are enough, as the other two are parallel to them; the frame's
// own normals are the x and y axes. For example, A = E = 1.0, C = 500 and the rest 0 puts the raw
// range at x 500 to 1523, which is apart from a 480 wide frame along x.
bool overlaps(const Quad& parallelogram, const Quad& frame) {
    for (size_t i = 0; i < 2; ++i) {
        const Vec edge = {parallelogram[i + 1].x - parallelogram[i].x,
                          parallelogram[i + 1].y - parallelogram[i].y};
        if (apartAlong({-edge.y, edge.x}, parallelogram, frame))
            return false;
    }
    return !apartAlong({1, 0}, parallelogram, frame) && !apartAlong({0, 1}, parallelogram, frame);
}

// ---- The panels and generations there are ----------------------------------------------------

std::optional<uint32_t> panelParameter(PanelSize size, const char* name) {
    // Names are compared by content, and a size without such an entry gives nullopt, which
    // storePanelFrame uses to detect a size it cannot work with.
    for (const DisplaySettingsTables::PanelParameter& p :
         DisplaySettingsTables::panelSizeParameters(size))
        if (qstrcmp(p.name, name) == 0)
            return p.value;
    return std::nullopt;
}

// The match is exact, including case; anything else counts as unknown.
std::optional<PanelSize> panelNamed(const QString& name) {
    for (PanelSize size : kPanelSizes)
        if (DisplaySettings::panelSizeName(size) == name)
            return size;
    return std::nullopt;
}

std::optional<ChipGeneration> generationNamed(const QString& name) {
    for (ChipGeneration generation : kGenerations)
        if (DisplaySettings::chipGenerationName(generation) == name)
            return generation;
    return std::nullopt;
}

// Lists the accepted names for error texts. Going through uint32_t lets one template serve both
// enums.
QString namesOf(const auto& values, QString (*name)(uint32_t)) {
    QStringList names;
    for (uint32_t value : values)
        names << name(value);
    return names.join(QStringLiteral(", "));
}

struct Frame {
    int width, height;
};

// Width and height swap only when bit 1 is set: 480 x 272 with rotation 2 becomes 272 x 480, while
// rotation 1 leaves it as it is.
Frame frameOf(uint32_t width, uint32_t height, uint32_t rotation) {
    if (rotation & kPortraitBit)
        return {int(height), int(width)};
    return {int(width), int(height)};
}

// ---- Reading ---------------------------------------------------------------------------------

class Reader {
  public:
    // Keeps a reference to the settings, which must therefore outlive the Reader.
    Reader(QSettings& settings, const QString& group) : m_settings(settings), m_group(group) {}

    // With the group "G" both kinds of key sit together, as G/TransformA and G/Panel. Without a
    // group they are TransformA and Calibration/Panel.
    QString key(const char* name, bool condition) const {
        if (!m_group.isEmpty())
            return m_group + '/' + QLatin1String(name);
        return condition ? QStringLiteral("%1/%2").arg(kConditionsGroup, name)
                         : QString::fromLatin1(name);
    }
    bool contains(const QString& key) const { return m_settings.contains(key); }
    QString text(const QString& key) const { return m_settings.value(key).toString(); }

  private:
    QSettings& m_settings;
    QString m_group;
};

// Empty when the file (if it exists) can be read, before and (with the settings Qt read from it)
// after Qt has parsed it. Its type is looked at before anything opens it, so that a FIFO cannot
// block the reader; Qt takes some damaged files (NUL bytes, as a power cut leaves) without
// complaint, so the bytes are looked at as well as Qt's status.
QString whyNotReadable(const QString& fileName, QSettings* settings) {
    const QFileInfo info(fileName);
    // A missing file is no error here; the read that follows finds no keys and reports that there
    // is no calibration.
    if (!info.exists())
        return QString();
    if (!info.isFile())
        return QStringLiteral("it is not a regular file");
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("it cannot be read (%1)").arg(file.errorString());
    const QByteArray contents = file.readAll();
    if (contents.contains('\0'))
        return QStringLiteral("it contains NUL bytes, as a file damaged by a power cut does");
    if (contents.startsWith("\xEF\xBB\xBF"))
        return QStringLiteral("it begins with a UTF-8 byte-order mark, which the settings format "
                              "does not allow");
    if (settings)
        settings->allKeys(); // Qt parses a group's keys only when they are first asked for
    if (settings && settings->status() == QSettings::FormatError)
        return QStringLiteral("it is not in the settings format");
    if (settings && settings->status() == QSettings::AccessError)
        return QStringLiteral("it cannot be read");
    return QString();
}

QString unreadable(const QString& fileName, const QString& reason) {
    return QStringLiteral("the settings file %1 cannot be read: %2").arg(fileName, reason);
}

// The conditions into out; empty when they are unrecorded or those of a panel and a generation
// there are, else why not.
QString readConditions(const Reader& r, TouchCalibration_t* out) {
    // Cleared first because an empty panel is how callers learn that nothing was recorded. The
    // other fields keep their former values in that case.
    out->panel.clear();
    bool recorded = false;
    for (const char* name : kConditionKeys)
        recorded = recorded || r.contains(r.key(name, true));
    if (!recorded)
        return QString();
    for (const char* name : kConditionKeys)
        if (!r.contains(r.key(name, true)))
            return QStringLiteral("the conditions it was made for lack %1").arg(r.key(name, true));
    auto text = [&r](const char* name) { return r.text(r.key(name, true)); };
    auto said = [&text](const char* name) {
        return QStringLiteral("%1=%2").arg(QLatin1String(name), text(name));
    };
    // Filled in before being judged, so after a refusal out can hold the rejected texts.
    out->panel = text("Panel");
    out->chip = text("Chip");
    out->time = text("Time");

    const std::optional<PanelSize> panel = panelNamed(out->panel);
    if (!panel)
        return QStringLiteral("%1 is no panel this program knows (%2)")
            .arg(said("Panel"), namesOf(kPanelSizes, DisplaySettings::panelSizeName));
    const std::optional<ChipGeneration> generation = generationNamed(out->chip);
    if (!generation)
        return QStringLiteral("%1 is no controller generation this program knows (%2)")
            .arg(said("Chip"), namesOf(kGenerations, DisplaySettings::chipGenerationName));
    const uint32_t width = *panelParameter(*panel, "__DispWidth");
    const uint32_t height = *panelParameter(*panel, "__DispHeight");
    // The reference lets one loop both store the number in out and compare it with the panel's
    // table.
    struct Side {
        const char* key;
        uint32_t& into;
        uint32_t expected;
    };
    for (const Side& side :
         {Side{"Width", out->width, width}, Side{"Height", out->height, height}}) {
        bool ok = false;
        side.into = text(side.key).toUInt(&ok);
        if (!ok || side.into != side.expected)
            return QStringLiteral("%1 is not the %2 of the panel %3 (%4 x %5 px)")
                .arg(said(side.key), QString::fromLatin1(side.key).toLower(), out->panel)
                .arg(width)
                .arg(height);
    }
    bool ok = false;
    // Text such as "-1" or "abc" clears ok, and 8 fails the range test.
    out->rotation = text("Rotate").toUInt(&ok);
    if (!ok || out->rotation > kLastRotation)
        return QStringLiteral("%1 is no orientation (0 to %2)")
            .arg(said("Rotate"))
            .arg(kLastRotation);
    // Depends on the chip as well as the number: 2 passes for EVE_2 but is refused for EVE_1.
    if (*generation == EVE_1 && out->rotation > kLastEve1Rotation)
        return QStringLiteral("%1 is no orientation an EVE_1 controller has (0 or 1)")
            .arg(said("Rotate"));
    return QString();
}

// A calibration without recorded conditions is judged on the panel the store holds.
Frame storePanelFrame() {
    const PanelSize size = DisplaySettings::instance().panelSize();
    // A size without a width in the tables falls back to Size_43, so that the dereferences below
    // have a value. A missing rotation counts as 0.
    const PanelSize known = panelParameter(size, "__DispWidth") ? size : Size_43;
    return frameOf(*panelParameter(known, "__DispWidth"), *panelParameter(known, "__DispHeight"),
                   panelParameter(known, "__DispRotate").value_or(0));
}

// Where the user's own settings are, as Qt's user-scope store names them on Linux; empty, with
// why set, when that cannot be told.
QString userSettingsFile(QString* why) {
    // Either variable is enough. With neither, Qt takes the root directory for the home, and the
    // path built below would not be the user's.
    if (qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME") && qEnvironmentVariableIsEmpty("HOME")) {
        *why = QStringLiteral("cannot tell where the user's settings are: HOME is not set");
        return QString();
    }
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Velmora/embeddedDisplay.conf");
}

} // namespace

// Returns an empty string when the transform can serve a frame of this size, else the reason. The
// determinant is tested first because a matrix that flattens the raw range to a line could still
// cross the frame and pass the overlap test.
QString TouchCalibration_WhyUnusable(const uint32_t transform[6], int width, int height) {
    // Exact on the register bits: a product of two 16.16 numbers fits 64 bits.
    const int64_t a = int32_t(transform[0]), b = int32_t(transform[1]);
    const int64_t d = int32_t(transform[3]), e = int32_t(transform[4]);
    // The difference fits as well: its largest magnitude stays just below 2^63. C and F are left
    // out because they only shift the result. With A = B = D = E = 65536 the determinant is 0, and
    // x and y differ by a constant for every touch.
    if (a * e - b * d == 0)
        return QStringLiteral("its matrix cannot be inverted (determinant 0): every touch "
                              "lands on one line or one point");
    const Quad frame = {Vec{0, 0}, Vec{double(width), 0}, Vec{double(width), double(height)},
                        Vec{0, double(height)}};
    if (!overlaps(rawRangeOnFrame(transform), frame))
        return QStringLiteral("it maps no part of the raw touch range (0 to 1023) onto the %1 x "
                              "%2 panel")
            .arg(width)
            .arg(height);
    return QString();
}

// named only replaces the file name in messages, and the frame size counts only when no conditions
// are recorded. out is reset at the start, so its former content is lost whatever the result.
TouchCalibration_Status_t TouchCalibration_Read(QSettings& settings, const QString& group,
                                                const QString& named, int frameWidth,
                                                int frameHeight, TouchCalibration_t* out,
                                                QString* why) {
    EVE_CHECK(out != nullptr);
    QString reason;
    // The lambda gives the early returns one common exit, where why is written. On success reason
    // is still empty, so an old text in why is cleared.
    const TouchCalibration_Status_t status = [&] {
        const QString fileName = named.isEmpty() ? settings.fileName() : named;
        *out = TouchCalibration_t{};
        const Reader r(settings, group);
        const QString which =
            group.isEmpty()
                ? QStringLiteral("stored calibration in %1").arg(fileName)
                : QStringLiteral("calibration in the group %1 of %2").arg(group, fileName);
        // Presence is settled for the whole set before any number is parsed, so an incomplete set
        // counts as no calibration even if one of its values is malformed.
        for (const char* name : kTransformKeys) {
            if (!r.contains(r.key(name, false))) {
                reason = QStringLiteral("there is no %1 (TransformA to TransformF)").arg(which);
                return TOUCH_CALIBRATION_NONE;
            }
        }
        for (size_t i = 0; i < 6; ++i) {
            const QString key = r.key(kTransformKeys[i], false), text = r.text(key);
            bool ok = false;
            // The text is the register's bit pattern as an unsigned number: -1.0 is stored as
            // 4294901760, and "-65536" is refused.
            out->transform[i] = text.toUInt(&ok);
            if (!ok) {
                reason = QStringLiteral("the settings in %1 cannot be read: %2 is \"%3\", not an "
                                        "unsigned 32-bit number")
                             .arg(fileName, key, text);
                return TOUCH_CALIBRATION_UNREADABLE;
            }
        }
        QString problem = readConditions(r, out);
        if (problem.isEmpty()) {
            // Recorded conditions take precedence over the caller's frame, so the transform is
            // judged on the panel and orientation it was made for.
            const Frame frame = out->panel.isEmpty()
                                    ? Frame{frameWidth, frameHeight}
                                    : frameOf(out->width, out->height, out->rotation);
            problem = TouchCalibration_WhyUnusable(out->transform, frame.width, frame.height);
        }
        if (problem.isEmpty())
            return TOUCH_CALIBRATION_USABLE;
        reason = QStringLiteral("the %1 is unusable: %2").arg(which, problem);
        return TOUCH_CALIBRATION_UNUSABLE;
    }();
    if (why)
        *why = reason;
    return status;
}

// An empty settingsFile selects the user's own file. False covers an absent, unreadable or
// unusable calibration alike, and why tells them apart. out stays untouched when the file is
// turned down before TouchCalibration_Read is reached.
bool TouchCalibration_Load(const QString& settingsFile, TouchCalibration_t* out, QString* why) {
    EVE_CHECK(out != nullptr);
    QString reason;
    const QString fileName = settingsFile.isEmpty() ? userSettingsFile(&reason) : settingsFile;
    if (!fileName.isEmpty()) {
        // Opening a FIFO or a device would block or read what is not a settings file.
        if (QString problem = whyNotReadable(fileName, nullptr); !problem.isEmpty()) {
            reason = unreadable(fileName, problem);
        } else {
            QSettings settings(fileName, QSettings::IniFormat);
            const Frame frame = storePanelFrame();
            // This second check has to come before the read, because TouchCalibration_Read does
            // not look at the settings' status itself.
            if (QString parsed = whyNotReadable(fileName, &settings); !parsed.isEmpty())
                reason = unreadable(fileName, parsed);
            else if (TouchCalibration_Read(settings, QString(), fileName, frame.width, frame.height,
                                           out, &reason) == TOUCH_CALIBRATION_USABLE)
                return true;
        }
    }
    if (why)
        *why = reason;
    return false;
}

// Judges the conditions alone: TOUCH_CALIBRATION_USABLE says nothing about the transform, which is
// neither read nor changed.
TouchCalibration_Status_t TouchCalibration_ReadConditions(QSettings& settings, const QString& group,
                                                          TouchCalibration_t* out, QString* why) {
    EVE_CHECK(out != nullptr);
    const QString problem = readConditions(Reader(settings, group), out);
    if (why)
        *why = problem;
    if (!problem.isEmpty())
        return TOUCH_CALIBRATION_UNUSABLE;
    return out->panel.isEmpty() ? TOUCH_CALIBRATION_NONE : TOUCH_CALIBRATION_USABLE;
}

bool TouchCalibration_Matches(const TouchCalibration_t* calibration, const QString& panel,
                              int rotation, const QString& chip) {
    EVE_CHECK(calibration != nullptr);
    // The test for an empty panel keeps unrecorded conditions from matching an empty name. The
    // sign is tested before the cast, which would turn -1 into 4294967295.
    return !calibration->panel.isEmpty() && calibration->panel == panel && rotation >= 0 &&
           uint32_t(rotation) == calibration->rotation && calibration->chip == chip;
}

// Writes the values as stored, in the order A to F, looking up each register's address by name.
// Usability and matching conditions are not tested here; that is settled beforehand through the
// functions above.
void TouchCalibration_Apply(Gpu_Hal_Context_t* host, const TouchCalibration_t* calibration) {
    EVE_CHECK(calibration != nullptr);
    DisplaySettings& constants = DisplaySettings::instance();
    for (size_t i = 0; i < 6; ++i)
        Gpu_Hal_Write32(host, constants[kTransformRegisters[i]], calibration->transform[i]);
}
