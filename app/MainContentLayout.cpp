/*
 * Draws the main window's background and lays out its controls from the window size alone. The
 * bottom panel, up to 260 px tall, holds three full-width slider rows. Under them is a strip with
 * the button row on the left two thirds and, in the right third, the A/B buttons, the mix slider
 * and the save and stream buttons. The waveform fills the space above the panel.
 */
#include "MainContentComponent.h"

void MainContentComponent::paint(juce::Graphics& g)
{
    const int h = getHeight();
    // The gradient begins 200 px above the bottom, or at the top of a shorter window, and spans
    // 232 px.
    const auto y0 = static_cast<float>(h - std::min(h, 200));
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff3c465a), 0.0f, y0, juce::Colour(0xff000010), 0.0f,
                                           y0 + 232.0f, false));
    g.fillAll();
}

void MainContentComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    // Every size is taken from what remains, so a small window shrinks the rows to zero instead of
    // overlapping them. At h 600: b 260, `left` 244 and y 348; the three rows of 55 leave y 513
    // and s 79.
    const int b = std::min(h, 260);
    const int bottomMargin = std::min(b, 8);
    int left = b - bottomMargin;
    const int gap = std::min(left, 8);
    left -= gap;
    int y = h - b + gap;

    using Row = std::pair<juce::Slider*, juce::Label*>;
    for (const auto& row :
         {Row{&pitchSlider, &pitchLabel}, Row{&formantSlider, &formantLabel}, Row{&speedSlider, &speedLabel}})
    {
        const int r = std::min(left, 55);
        row.first->setBounds(0, y + 6, w, std::max(r - 12, 0));
        row.second->setBounds(w / 2 - 170, y + 14, 120, r);
        y += r;
        left -= r;
    }

    const int ys = y;
    const int s = left;
    const int m = std::min(w, 4);
    // At w 900: m 4 and t 298, so the button row is 598 wide and the right column starts at x 602.
    const int t = (w - m) / 3;

    const int rowHeight = std::min(s, 48);
    buttonRow.performLayout(
        juce::Rectangle<int>(m, h - bottomMargin - rowHeight, (w - m) - t, rowHeight).toFloat());

    const int hi = std::max(s - 8, 0);
    const int yi = ys + 4;
    int x = w - t;
    int rest = t;
    // Hands out up to `amount` px of the right third from left to right; once it is used up, later
    // columns get width 0.
    const auto takeColumn = [&x, &rest](int amount)
    {
        const int c = std::min(amount, rest);
        const int columnX = x;
        x += c;
        rest -= c;
        return std::make_pair(columnX, c);
    };

    takeColumn(80);
    const auto ab = takeColumn(30);
    // The A button takes the upper half of the height, rounded up, and the B button takes the
    // rest.
    aButton.setBounds(ab.first, yi, ab.second, hi - hi / 2);
    bButton.setBounds(ab.first, yi + hi - hi / 2, ab.second, hi / 2);

    const auto mix = takeColumn(70);
    mixSlider.setBounds(mix.first, yi, mix.second, hi);

    const int outputWidth = rest - std::min(rest, 16);
    const int sh = std::min(hi, 24);
    const int a = std::min(hi - sh, 32);
    streamButton.setBounds(x, yi + hi - sh, outputWidth, sh);
    saveButton.setBounds(x, yi + hi - sh - a + 4, outputWidth, std::max(a - 8, 0));

    waveform.setBounds(4, 4, std::max(w - 8, 0), std::max(h - b - 8, 0));

    // The waveform is handed the sample again so that it is drawn at its new width; this is
    // skipped while no sample is loaded.
    if (waveToDravel.sampleBuffer.getNumChannels() > 0)
        waveform.setAudio(waveToDravel.sampleBuffer, fileName);
}
