-- Image sizes on references. They stay NULL for anything that is not an image, and for images
-- attached earlier until they are first displayed; they can always be computed again from the
-- original file.

-- The original image as displayed, after its EXIF rotation, in pixels.
ALTER TABLE refs ADD COLUMN width INTEGER;
ALTER TABLE refs ADD COLUMN height INTEGER;

-- The thumbnail, so that the interface can reserve its space before it loads.
ALTER TABLE refs ADD COLUMN thumb_w INTEGER;
ALTER TABLE refs ADD COLUMN thumb_h INTEGER;
