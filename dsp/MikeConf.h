// CMikeConf: the speech processor's fixed settings, the constants of its logarithmic
// compressor. Made with the main dialog and unchanged for the whole run, so any thread may
// read it.
#pragma once

namespace tessaly {

class CMikeConf {
  public:
    /// Computes the constants from the step ratio and the compression position.
    CMikeConf();

    /// The compressor curve: k * log10(c * |x| / 32767 + 1), negated for negative x. Maps
    /// 32767 to 32000; there is no limit after it.
    double Compress(double x) const noexcept;

    /// One setting step, sqrt(sqrt(2) - 0.0017) = 1.1884921381 (1.4999 dB).
    double m_dStepRatio;
    /// Compression position: the exponent of the step ratio.
    int m_nCompPos;
    /// Compression factor c = step ratio ^ position (18.833773): the curvature.
    double m_dCompFactor;
    /// log10(c + 1) (1.2974053): normalises the curve.
    double m_dCompLog;
    /// Output scale k = 32000 / log10(c + 1) (24664.61).
    double m_dOutScale;
};

}  // namespace tessaly
