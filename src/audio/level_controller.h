#pragma once

namespace vexa::audio {

// Keeps a queue between two device clocks at a steady level by choosing the speed at which the
// consumer takes from it, as a sound server's loopback does: the level, averaged over a couple of
// seconds so that the lumps in which blocks arrive do not count, feeds a proportional-integral
// loop. The integral learns the two clocks' steady difference; the proportional part brings the
// level back after a disturbance. The level to keep is the one the queue settles at when taking
// starts, so that a start never sets off a chase. The speed stays within ±1 % and moves slowly:
// the sound's pitch follows it, and changes of a few hundredths of a percent are inaudible.
//
// A queue with room to spare may be given a tolerance: the level then wanders within it without
// any change of speed, and only what lies beyond it is corrected. The start's settling and the
// lumps' ripple leave the averaged level a few milliseconds off; chased, those became pitch
// swings of a few tenths of a percent for no gain.
//
// Time is the consumer's: every update says how much of its time the last take covered.
class LevelController {
public:
    static constexpr double maxCorrection = 0.01;      // ±1 %
    static constexpr double maxSlewPerSecond = 0.01;   // 1 % a second, a guard only
    static constexpr double averagingSeconds = 1.5;    // each of two stages
    // After a start, to find the level to keep: long enough for a dozen and more of the largest
    // lumps (80 ms), short enough that clocks far apart move the level little meanwhile.
    static constexpr double settlingSeconds = 1.25;
    // Loop gains for the level's error in seconds: a natural frequency of 0.15 rad/s, critically
    // damped. A 0.5 % clock difference then moves the level by about 20 ms and is learnt within
    // about half a minute.
    static constexpr double proportionalGain = 0.3;   // per second
    static constexpr double integralGain = 0.0225;    // per second squared

    // `tolerance`: samples the level may stray from the one to keep without any correction.
    explicit LevelController(double sampleRate, double tolerance = 0);

    // After a take: `level` is what the queue holds now, in samples, and `seconds` the consumer
    // time the take covered. Answers the speed for the next take: input samples per output.
    double update(double level, double seconds);
    // Taking starts (again): the level to keep is found afresh; what was learnt of the clocks is
    // kept.
    void restart();
    // The clocks' difference, known from elsewhere: what the integral would have learnt.
    void learn(double speed);
    // The level to keep is `target`, known from elsewhere, from now on and across restarts,
    // instead of the one the queue settles at; it may stray by `tolerance` samples.
    void keep(double target, double tolerance);

    double speed() const { return speed_; }
    // What the integral holds, as a speed.
    double learntSpeed() const { return 1 + integral_; }
    // Whether the level was within its tolerance at the last update: the speed was then what was
    // learnt, and nothing else.
    bool withinTolerance() const { return withinTolerance_; }
    double target() const { return target_; }

private:
    double errorBeyondTolerance(double level) const;

    const double sampleRate_;
    double tolerance_;
    double settled_ = 0;    // seconds since the start
    double target_ = 0;
    double smoothing_ = 0;  // the first of the two averages
    double averageLevel_ = 0;
    double smoothingSeen_ = 0;  // the share of each average's full weight given so far
    double averageSeen_ = 0;
    double integral_ = 0;
    double speed_ = 1;
    bool withinTolerance_ = true;
    bool kept_ = false;  // the target was given
};

}  // namespace vexa::audio
