/*
 * Keeps one image and paints it centred, asking for a new layout only when the image's size may
 * have changed.
 */
#include "runtime/gui/ImageField.h"

Ref<ImageField> ImageField::create(Ref<Image> image, Dim fixedSize) {
    Ref<ImageField> f(new ImageField);
    f->image_ = std::move(image);
    f->fixed_ = fixedSize;
    f->setFocusable(false);
    return f;
}

void ImageField::setImage(Ref<Image> image) {
    if (image == image_) return;
    // Going to or from no image counts as a change of size.
    const bool resized = !image || !image_ || image->size() != image_->size();
    image_ = std::move(image);
    if (resized) invalidate();
    repaint();
}

Dim ImageField::computePreferredSize() const {
    Dim d = fixed_;
    // The image's size counts only when both fixed sides are 0.
    if (d.w == 0 && d.h == 0 && image_) d = image_->size();
    return {d.w + insets().horizontal(), d.h + insets().vertical()};
}

void ImageField::paintComponent(Graphics& g) {
    if (!image_) return;
    // Negative offsets centre an image larger than the field.
    g.drawImage(*image_, (bounds().w - image_->width()) / 2, (bounds().h - image_->height()) / 2);
}
