// The picture of the view, composed block by block from the server's images, and the table of
// block versions the page reports to the server.
//
// In the base protocol every image crosses the wire bottom-up (its row 0 is the lowest line of
// what it shows) with blue in its first channel, the one a browser's decoder calls red. Blocks
// are placed by TavrixMobile's arithmetic, which counts rows upward from the view's bottom line;
// the page keeps its picture top-down in RGBA, ready for the canvas, so it flips rows and swaps
// blue and red once, while copying an image in.

// The desktop divided into square blocks; one more column and one more row than the division
// gives are always counted.
export function blockGrid(desktopWidth, desktopHeight, blockSize) {
  return {
    cols: Math.floor(desktopWidth / blockSize) + 1,
    rows: Math.floor(desktopHeight / blockSize) + 1,
  };
}

export class RemoteFrame {
  // A black picture of the view (x, y, width, height on the desktop) over the server's grid,
  // every block version 0.
  constructor(view, reply) {
    const grid = blockGrid(reply.desktopWidth, reply.desktopHeight, reply.blockSize);
    this.cols = grid.cols;
    this.rows = grid.rows;
    this.versions = new Uint8Array(grid.cols * grid.rows);
    this.view = {...view};
    this.pixels = new ImageData(view.width, view.height);
    for (let i = 3; i < this.pixels.data.length; i += 4) {
      this.pixels.data[i] = 255;
    }
    this.dirty = true;
    this.previewMode = false;
  }

  // Takes over the pixels of an earlier frame where both views show the same desktop, so the
  // picture does not go black while the server sends the blocks of a moved view.
  keepPixelsOf(earlier) {
    const left = Math.max(this.view.x, earlier.view.x);
    const top = Math.max(this.view.y, earlier.view.y);
    const right = Math.min(this.view.x + this.view.width, earlier.view.x + earlier.view.width);
    const bottom = Math.min(this.view.y + this.view.height, earlier.view.y + earlier.view.height);
    if (right <= left || bottom <= top || earlier.previewMode) {
      return;
    }
    const rowBytes = (right - left) * 4;
    for (let line = top; line < bottom; ++line) {
      const from = ((line - earlier.view.y) * earlier.view.width + left - earlier.view.x) * 4;
      const to = ((line - this.view.y) * this.view.width + left - this.view.x) * 4;
      this.pixels.data.set(earlier.pixels.data.subarray(from, from + rowBytes), to);
    }
  }

  // A block image of the current view sequence, decoded to RGBA (width, height, data): drawn
  // where TavrixMobile draws it when it lies wholly inside the view. A block cut by the view's
  // left or bottom edge arrives as its part inside the view, which belongs at that edge.
  placeBlock(blockSize, index, version, image) {
    if (index >= this.versions.length || this.previewMode) {
      return;
    }
    const col = index % this.cols;
    const row = Math.floor(index / this.cols);
    let x = col * blockSize - this.view.x;
    let y = row * blockSize - this.view.y;  // in rows counted upward from the bottom line
    if (x < 0 && image.width < blockSize) {
      x += blockSize - image.width;
    }
    if (y < 0 && image.height < blockSize) {
      y += blockSize - image.height;
    }
    if (x < 0 || y < 0 || x + image.width > this.view.width ||
        y + image.height > this.view.height) {
      return;
    }
    this.versions[index] = version;
    this.copyImage(image, x, y, image.width, image.height);
  }

  // The whole-desktop preview, scaled by the server to the view: shown from the view's
  // bottom-left corner, whatever lies beyond the view cut off.
  showPreview(image) {
    this.previewMode = true;
    this.copyImage(image, 0, 0, Math.min(image.width, this.view.width),
                   Math.min(image.height, this.view.height));
  }

  drawTo(context) {
    context.putImageData(this.pixels, 0, 0);
    this.dirty = false;
  }

  // Copies width × height pixels of the image, from its row 0, with image row i on the line
  // y + i above the view's bottom line and column j at column x + j.
  copyImage(image, x, y, width, height) {
    const source = image.data;
    const target = this.pixels.data;
    for (let i = 0; i < height; ++i) {
      let from = i * image.width * 4;
      let to = ((this.view.height - 1 - (y + i)) * this.view.width + x) * 4;
      for (let j = 0; j < width; ++j) {
        target[to] = source[from + 2];
        target[to + 1] = source[from + 1];
        target[to + 2] = source[from];
        target[to + 3] = 255;
        from += 4;
        to += 4;
      }
    }
    this.dirty = true;
  }
}
