// Block and preview images, decoded by the browser's own PNG and JPEG decoders exactly as they
// are stored: no colour management, no premultiplied alpha.
const AS_STORED = {colorSpaceConversion: 'none', premultiplyAlpha: 'none',
                   imageOrientation: 'none'};

// Resolves to the picture as an ImageBitmap, decoded off the page's thread and ready for
// drawImage, or to null when it does not decode.
export function decodePicture(bytes, type) {
  return createImageBitmap(new Blob([bytes], {type}), AS_STORED).catch(() => null);
}

// Decodes into RGBA bytes, for the base protocol's pictures, which need their rows flipped and
// their channels swapped.
export class ImageDecoder {
  constructor() {
    // One canvas to read the decoded pixels back from, grown to the largest image yet.
    this.context = null;
  }

  // Resolves to {width, height, data} of the image, or to null when it does not decode or is
  // larger than maxWidth × maxHeight.
  async decode(bytes, useJpeg, maxWidth, maxHeight) {
    const blob = new Blob([bytes], {type: useJpeg ? 'image/jpeg' : 'image/png'});
    let bitmap;
    try {
      bitmap = await createImageBitmap(blob, AS_STORED);
    } catch {
      return null;
    }
    const {width, height} = bitmap;
    if (width < 1 || height < 1 || width > maxWidth || height > maxHeight) {
      bitmap.close();
      return null;
    }
    const context = this.contextFor(width, height);
    context.clearRect(0, 0, width, height);
    context.drawImage(bitmap, 0, 0);
    bitmap.close();
    return {width, height, data: context.getImageData(0, 0, width, height).data};
  }

  contextFor(width, height) {
    const canvas = this.context?.canvas;
    if (!canvas || canvas.width < width || canvas.height < height) {
      const grown = new OffscreenCanvas(Math.max(width, canvas?.width ?? 0),
                                        Math.max(height, canvas?.height ?? 0));
      this.context = grown.getContext('2d', {willReadFrequently: true});
    }
    return this.context;
  }
}
