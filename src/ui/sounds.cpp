/*
 * Loads the three built-in sound clips and plays them on request. play always counts the request,
 * but reaches audio only when the constructor found an output and created the effects.
 */
#include "ui/sounds.h"

#include <QAudioDevice>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

static void initSoundResources()
{
    Q_INIT_RESOURCE(sounds);
}

namespace telquist {

TSounds::TSounds(QObject *parent)
    : QObject(parent)
{
    // Registers the compiled-in "sounds" resource so the qrc: URLs below resolve; it sits in a
    // free function because Q_INIT_RESOURCE cannot be used inside a namespace.
    initSoundResources();
    // The offscreen platform is used for tests and headless runs; asking the audio system there
    // only costs time.
    if (!qEnvironmentVariableIsEmpty("TELQUIST_SILENT") ||
        QGuiApplication::platformName() == u"offscreen")
        return;
    if (QMediaDevices::audioOutputs().isEmpty())
        return;
    m_audible = true;
    // Ordered like the Sound enum (0 Dial, 1 HangUp, 2 Down), so play can index by the enum value.
    const char16_t *const files[] = {u"qrc:/sounds/dial.wav", u"qrc:/sounds/hangup.wav",
                                     u"qrc:/sounds/down.wav"};
    for (std::size_t i = 0; i < m_effects.size(); ++i) {
        auto *effect = new QSoundEffect(this);
        effect->setSource(QUrl(QString::fromUtf16(files[i])));
        effect->setVolume(0.6f);
        m_effects[i] = effect;
    }
}

TSounds::~TSounds() = default;

void TSounds::play(Sound sound)
{
    // The enum value doubles as the array index for both counts and effects.
    const auto index = std::size_t(sound);
    ++m_counts[index];
    if (m_audible && m_effects[index])
        m_effects[index]->play();
}

} // namespace telquist
