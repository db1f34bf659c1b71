#pragma once

#include <QObject>

#include <array>
#include <memory>

class QSoundEffect;

namespace telquist {

/// The three signal sounds of the main window (WaveDial, WaveHangup, WaveDown), built into the
/// program. Plays nothing, without error, where the system offers no audio output (a server, a
/// test under the offscreen platform) or where $TELQUIST_SILENT is set. User-interface thread.
class TSounds : public QObject
{
    Q_OBJECT
public:
    enum class Sound { Dial, HangUp, Down };

    explicit TSounds(QObject *parent = nullptr);
    ~TSounds() override;

    void play(Sound sound);
    /// Whether sounds reach an audio output.
    bool audible() const { return m_audible; }
    /// How often each sound was asked for (also when silent); for tests.
    int playCount(Sound sound) const { return m_counts[std::size_t(sound)]; }

private:
    bool m_audible = false;
    std::array<QSoundEffect *, 3> m_effects{};
    std::array<int, 3> m_counts{};
};

} // namespace telquist
