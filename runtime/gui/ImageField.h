#pragma once
// Shows one image, centred in its bounds; without an image it shows nothing. Its
// preferred size is the image's, or a fixed size given at creation (so that an empty
// field keeps its place).
#include "runtime/gui/Comp.h"

class QRT_API ImageField : public Comp {
public:
    static Ref<ImageField> create(Ref<Image> image = nullptr, Dim fixedSize = {});
    void setImage(Ref<Image> image);
    const Ref<Image>& image() const noexcept { return image_; }

protected:
    ImageField() = default;
    void paintComponent(Graphics& g) override;
    Dim computePreferredSize() const override;

private:
    Ref<Image> image_;
    Dim fixed_;
};
