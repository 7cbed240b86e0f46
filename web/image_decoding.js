// Block and preview images, decoded by the browser's own PNG and JPEG decoders into RGBA bytes
// exactly as they are stored: no colour management, no premultiplied alpha.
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
      bitmap = await createImageBitmap(
          blob, {colorSpaceConversion: 'none', premultiplyAlpha: 'none', imageOrientation: 'none'});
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
