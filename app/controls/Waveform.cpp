/*
 * Draws the loaded audio as per-column peak lanes into a cached image and paints that image with
 * the loop shading. It keeps the play-head needle in step with the audio thread. setAudio measures
 * the peaks and draws lanes and the file name over the background that drawBackground lays down.
 * setStart, setEnd and resized turn sample markers into the pixels that paint shades.
 * setPlayPosition, from the audio thread, stores a pixel under the needle's lock; the timer reads
 * it and moves the needle.
 */
#include "Waveform.h"

#include "BinaryData.h"
#include "DravelLookAndFeel.h"

#include <cmath>

namespace
{
const juce::Colour backgroundColour(0xfff5f5f5);
const juce::Colour laneColour(0xff000000);
const juce::Colour separatorColour(DravelLookAndFeel::lightGrey);
const juce::Colour fileNameColour(0xff006400);
const juce::Colour shadeColour(0xc02020e0);

// Marker clamp: below 0 becomes 0, past the end becomes the last sample; the end itself stays.
juce::int64 clampMarker(juce::int64 sample, juce::int64 length)
{
    if (sample < 0)
        return 0;
    if (sample > length)
        return length - 1;
    return sample;
}
} // namespace

Waveform::Waveform()
{
    needle = std::make_unique<Needle>();
    image = juce::Image(juce::Image::ARGB, 32, 32, true);
    addAndMakeVisible(*needle);
    // Every 25 ms timerCallback copies the needle's stored position into its bounds, so moves made
    // on the audio thread appear on the message thread.
    startTimer(25);
}

Waveform::~Waveform()
{
    needle.reset();
    peaks.clear();
}

int Waveform::xOf(juce::int64 sample, int width) const
{
    if (length <= 0)
        return 0;

    // Linear scale: sample 24000 of 48000 in a 400-pixel view is x 200. The cast truncates toward
    // zero.
    return static_cast<int>(static_cast<double>(sample) / static_cast<double>(length) * width);
}

void Waveform::moveNeedleTo(int x)
{
    const juce::ScopedLock sl(needle->lock);
    needle->position = x;
}

void Waveform::setAudio(const juce::AudioBuffer<float>& audio, const juce::String& name)
{
    fileName = name;
    peaks.clear();
    length = audio.getNumSamples();

    const int w = getWidth();
    const juce::int64 n = audio.getNumSamples();
    // Samples per column, at least 1. For example 48000 samples over 400 columns gives 120. With
    // fewer samples than columns, each column takes one sample and the loop stops after the last
    // sample.
    const juce::int64 s = w > 0 ? juce::jmax<juce::int64>(n / w, 1) : 1;
    const int channels = audio.getNumChannels();

    for (int ch = 0; ch < channels; ++ch)
    {
        auto* lane = peaks.add(new ChannelPeaks(w));

        if (n <= 0 || w <= 0)
            continue;

        const float* data = audio.getReadPointer(ch);

        for (juce::int64 j = 0;; ++j)
        {
            // The last chunk stops at n, so a short final chunk is still measured.
            const auto end = juce::jmin((j + 1) * s, n);
            float peak = 0.0f;

            for (auto i = j * s; i < end; ++i)
                peak = juce::jmax(peak, std::abs(data[i]));

            // Chunk indices past the last column are clamped into it.
            lane->values[static_cast<int>(juce::jmin<juce::int64>(j, w - 1))] = peak;

            if ((j + 1) * s >= n)
                break;
        }
    }

    // Clears the image and sizes it to the view before the lanes are drawn onto it.
    drawBackground();

    const int width = getWidth();
    const int height = getHeight();

    if (width > 0 && height > 0 && channels > 0)
    {
        juce::Graphics g(image);
        // Integer division: with height 101 and two channels the lanes are 50 rows each, and the
        // spare row stays background.
        const int h = height / channels;
        // jmax keeps the three target points from being collinear when there is a single column.
        const auto lastColumn = static_cast<float>(juce::jmax(w - 1, 1));

        for (int k = 0; k < channels; ++k)
        {
            const auto& v = *peaks.getUnchecked(k);
            const int y = k * h;

            juce::Path outline;
            // The outline runs along +peak from left to right and back along -peak, giving a shape
            // mirrored about the lane's middle.
            outline.startNewSubPath(0.0f, v.values[0]);

            for (int i = 1; i < w; ++i)
                outline.lineTo(static_cast<float>(i), v.values[i]);

            outline.lineTo(static_cast<float>(w - 1), -v.values[w - 1]);

            for (int i = w - 2; i >= 0; --i)
                outline.lineTo(static_cast<float>(i), -v.values[i]);

            outline.closeSubPath();

            // Maps peak -1 to the lane's top, +1 to its bottom and the last column to the view's
            // right edge. With h 100, a peak of 0.5 covers rows 25 to 75 of the lane.
            const auto toLane = juce::AffineTransform::fromTargetPoints(
                0.0f, -1.0f, 0.0f, static_cast<float>(y), 0.0f, 1.0f, 0.0f, static_cast<float>(y + h),
                lastColumn, -1.0f, static_cast<float>(width), static_cast<float>(y));

            g.setColour(laneColour);
            g.fillPath(outline, toLane);

            if (k < channels - 1)
            {
                g.setColour(separatorColour);
                g.drawHorizontalLine(y + h, 0.0f, static_cast<float>(width));
            }
        }

        if (fileName.isNotEmpty())
        {
            g.setColour(fileNameColour);
            g.setFont(juce::Font());
            g.drawSingleLineText(fileName, 6, 10, juce::Justification::left);
        }
    }

    startX = xOf(startSample, w);
    endX = xOf(endSample, w);
    repaint();
}

void Waveform::setStart(juce::int64 sample)
{
    sample = clampMarker(sample, length);
    startSample = sample;
    startX = xOf(sample, getWidth());

    // The needle is parked only on a start that lies inside the audio.
    if (sample >= 0 && sample < length)
        moveNeedleTo(startX);
}

void Waveform::setEnd(juce::int64 sample)
{
    sample = clampMarker(sample, length);
    endSample = sample;
    endX = xOf(sample, getWidth());
}

void Waveform::setPlayPosition(juce::int64 sample)
{
    if (sample < 0 || sample >= length)
        return;

    // Reads viewWidth and length from atomics, so this audio-thread call never touches component
    // state that the message thread changes.
    const int x = xOf(sample, viewWidth.load());
    moveNeedleTo(x);
}

void Waveform::drawBackground()
{
    const int width = getWidth();
    const int height = getHeight();

    if (width <= 0 || height <= 0)
        return;

    if (image.getWidth() != width || image.getHeight() != height)
        image = image.rescaled(width, height, juce::Graphics::lowResamplingQuality);

    juce::Graphics g(image);
    g.setColour(backgroundColour);
    g.fillRect(0, 0, width, height);
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    g.setOpacity(0.4f);

    const auto logo = juce::ImageCache::getFromMemory(BinaryData::logo_png, BinaryData::logo_pngSize);
    g.drawImageAt(logo, width / 2 - logo.getWidth() / 2, height / 2 - logo.getHeight() / 2);
    g.setOpacity(1.0f);
}

void Waveform::paint(juce::Graphics& g)
{
    // Without audio, the background is redrawn on each paint, so the logo follows size changes;
    // resized leaves that to this.
    if (peaks.isEmpty())
        drawBackground();

    g.drawImageAt(image, 0, 0);

    g.setColour(shadeColour);
    g.fillRect(0, 0, startX, getHeight());

    // An end marker at pixel 0 leaves the right side unshaded.
    if (endX > 0)
        g.fillRect(endX, 0, getWidth() - endX, getHeight());
}

void Waveform::resized()
{
    // Stored before the early return, so setPlayPosition sees the new width even before any audio
    // is loaded.
    viewWidth = getWidth();
    if (peaks.isEmpty())
        return;

    startX = xOf(startSample, getWidth());
    endX = xOf(endSample, getWidth());

    if (startSample >= 0 && startSample < length)
        moveNeedleTo(startX);
}

void Waveform::mouseDown(const juce::MouseEvent& e)
{
    // The event goes up unchanged, with positions still in this view's pixels, the same space as
    // startX and endX.
    if (auto* parent = getParentComponent())
        parent->mouseDown(e);
}

void Waveform::mouseDrag(const juce::MouseEvent& e)
{
    if (auto* parent = getParentComponent())
        parent->mouseDrag(e);
}

void Waveform::timerCallback()
{
    int x = 0;
    {
        const juce::ScopedLock sl(needle->lock);
        x = needle->position;
    }
    // The lock covers only the load, and setBounds runs outside it; the needle is 2 pixels wide
    // and the view's full height.
    needle->setBounds(x, 0, 2, getHeight());
}
