// What the page has seen of the desktop in a fast session, kept across view moves: tiles of the
// desktop-anchored block grid, each a canvas of whole blocks, the least recently seen dropped
// beyond a budget; the block versions it holds, for every block of the grid; and the view,
// composed from the tiles onto the page's canvas where it changed.
//
// Rectangles are checked as their messages come (accept), against the versions the page will
// hold once everything that came before is drawn, and drawn in that same order once decoded
// (place), so that a later rectangle lies over an earlier one.
import {blockGrid} from './frame.js';
import {RECT_FORMAT_JPEG, RECT_FORMAT_PNG} from './wire.js';

// 64 MiB of RGBA pixels.
export const CACHE_BUDGET_PIXELS = 16 << 20;
// A tile is about this many desktop pixels square, a whole number of blocks.
const TILE_SIDE = 256;
// The changed parts of the view a frame draws one by one, before it draws the one around them.
const MOST_DAMAGED_PARTS = 8;

// What becomes of a PTYPE_RECTUPDATE (as wire.readRectUpdate reads it) at its arrival.
export const RECT_DRAW = 'draw';
export const RECT_IGNORED = 'ignored';  // unsound: the block counts as not held
export const RECT_STALE = 'stale';      // on a version the page does not hold: not held either

const KNOWN_FORMATS = new Set([RECT_FORMAT_PNG, RECT_FORMAT_JPEG]);

// The desktop's block grid of a server reply: block (c, r) covers the desktop from
// (c·size, r·size), cut at the desktop's edges.
export class BlockLayout {
  constructor(reply) {
    const grid = blockGrid(reply.desktopWidth, reply.desktopHeight, reply.blockSize);
    this.cols = grid.cols;
    this.rows = grid.rows;
    this.blockSize = reply.blockSize;
    this.desktopWidth = reply.desktopWidth;
    this.desktopHeight = reply.desktopHeight;
  }

  get blockCount() {
    return this.cols * this.rows;
  }

  // The block's part of the desktop; empty (width or height 0) for a block beyond its edges.
  blockRect(index) {
    const x = (index % this.cols) * this.blockSize;
    const y = Math.floor(index / this.cols) * this.blockSize;
    return {
      x,
      y,
      width: Math.max(0, Math.min(this.blockSize, this.desktopWidth - x)),
      height: Math.max(0, Math.min(this.blockSize, this.desktopHeight - y)),
    };
  }
}

// The rules a PTYPE_RECTUPDATE must pass to be drawn, given the versions held of every block.
export function judgeRectUpdate(rect, layout, versions) {
  if (rect.index >= layout.blockCount || rect.image === null || rect.version === 0 ||
      !KNOWN_FORMATS.has(rect.format)) {
    return RECT_IGNORED;
  }
  const block = layout.blockRect(rect.index);
  const inside = rect.width >= 1 && rect.height >= 1 && rect.x >= block.x && rect.y >= block.y &&
      rect.x + rect.width <= block.x + block.width &&
      rect.y + rect.height <= block.y + block.height;
  if (!inside) {
    return RECT_IGNORED;
  }
  if (rect.baseVersion === 0) {
    const whole = rect.x === block.x && rect.y === block.y && rect.width === block.width &&
        rect.height === block.height;
    return whole ? RECT_DRAW : RECT_IGNORED;
  }
  return rect.baseVersion === versions[rect.index] ? RECT_DRAW : RECT_STALE;
}

function overlaps(a, b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The smallest rectangle that holds both (a may be null).
function union(a, b) {
  if (a === null) {
    return {x: b.x, y: b.y, width: b.width, height: b.height};
  }
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return {
    x,
    y,
    width: Math.max(a.x + a.width, b.x + b.width) - x,
    height: Math.max(a.y + a.height, b.y + b.height) - y,
  };
}

function intersection(a, b) {
  const x = Math.max(a.x, b.x);
  const y = Math.max(a.y, b.y);
  return {
    x,
    y,
    width: Math.min(a.x + a.width, b.x + b.width) - x,
    height: Math.min(a.y + a.height, b.y + b.height) - y,
  };
}

function offscreenSurface(width, height) {
  return new OffscreenCanvas(width, height);
}

export class DesktopCache {
  // An empty cache of the reply's desktop showing `view`; makeSurface(width, height) gives a
  // canvas for a tile.
  constructor(
      reply, view, {makeSurface = offscreenSurface, budgetPixels = CACHE_BUDGET_PIXELS} = {}) {
    this.layout = new BlockLayout(reply);
    this.makeSurface = makeSurface;
    this.budgetPixels = budgetPixels;
    const count = this.layout.blockCount;
    // What the page will hold of each block once every accepted rectangle is drawn: the table
    // the server is told.
    this.versions = new Uint8Array(count);
    // What each block's pixels in its tile show now.
    this.drawn = new Uint8Array(count);
    // The arrival number of the latest rectangle that touched each block.
    this.latest = new Float64Array(count);
    this.arrivals = 0;
    this.tileBlocks = Math.max(1, Math.round(TILE_SIDE / reply.blockSize));
    this.tileSide = this.tileBlocks * reply.blockSize;
    this.tileCols = Math.ceil(this.layout.cols / this.tileBlocks);
    // The tiles held, least recently seen first.
    this.tiles = new Map();
    this.usedPixels = 0;
    this.view = {...view};
    // The parts of the desktop whose pixels on the page's canvas are out of date.
    this.damage = [{...view}];
    this.previewMode = false;
    this.preview = null;
  }

  // Whether the page's canvas is to be drawn again.
  get dirty() {
    return this.damage.length > 0;
  }

  // Checks a rectangle as it arrives. Returns what to hand to place once its picture is
  // decoded, or null when it is not to be drawn (the block then counts as not held).
  accept(rect) {
    const outcome = judgeRectUpdate(rect, this.layout, this.versions);
    const inGrid = rect.index < this.versions.length;
    if (inGrid) {
      this.latest[rect.index] = ++this.arrivals;
    }
    if (outcome !== RECT_DRAW) {
      if (inGrid) {
        this.versions[rect.index] = 0;
      }
      return null;
    }
    this.versions[rect.index] = rect.version;
    const {index, version, baseVersion, x, y, width, height} = rect;
    return {index, version, baseVersion, x, y, width, height, arrival: this.arrivals};
  }

  // Draws an accepted rectangle's decoded picture (null: it did not decode) into its tile, in
  // the order the rectangles were accepted. A picture of the wrong size, or one whose base is no
  // longer there (an earlier picture of the block failed, or its tile was dropped), is not
  // drawn and its block counts as not held. Returns whether the view shows a change.
  place(entry, bitmap) {
    const i = entry.index;
    const fits = bitmap !== null && bitmap.width === entry.width && bitmap.height === entry.height;
    if (!fits || (entry.baseVersion !== 0 && this.drawn[i] !== entry.baseVersion)) {
      bitmap?.close();
      this.drawn[i] = 0;
      this.versions[i] = 0;
      return false;
    }
    const tile = this.tileOf(i);
    tile.context.drawImage(bitmap, entry.x - tile.x, entry.y - tile.y);
    bitmap.close();
    this.drawn[i] = entry.version;
    if (this.latest[i] === entry.arrival) {
      this.versions[i] = entry.version;  // back from a failure of an earlier picture
    }
    if (overlaps(entry, this.view) && !this.previewMode) {
      this.addDamage(entry);
      return true;
    }
    return false;
  }

  // Shows another part of the desktop, at once from what is held.
  moveView(view) {
    this.view = {...view};
    this.previewMode = false;
    this.preview?.close();
    this.preview = null;
    this.damage = [{...view}];
  }

  // The whole-desktop preview, scaled by the server to the view, shown from its top-left corner.
  showPreview(bitmap) {
    this.preview?.close();
    this.preview = bitmap;
    this.previewMode = true;
    this.damage = [{...this.view}];
  }

  // Notes a changed part of the view. Changes far apart stay apart, so that a frame copies only
  // what changed; past a few, the one rectangle around them all is drawn instead.
  addDamage(area) {
    const rect = {x: area.x, y: area.y, width: area.width, height: area.height};
    const i = this.damage.findIndex((held) => overlaps(held, rect));
    if (i >= 0) {
      this.damage[i] = union(this.damage[i], rect);
    } else if (this.damage.length < MOST_DAMAGED_PARTS) {
      this.damage.push(rect);
    } else {
      this.damage = [this.damage.reduce(union, rect)];
    }
  }

  // Draws what changed of the view onto the page's canvas context (all of it when `whole`),
  // black where nothing is held; in the preview, the preview.
  drawTo(context, whole = false) {
    const areas = whole ? [this.view] : this.damage;
    this.damage = [];
    if (this.previewMode) {
      context.drawImage(this.preview, 0, 0);
      return;
    }
    for (const area of areas) {
      this.drawArea(context, intersection(area, this.view));
    }
  }

  // Draws one part of the view from the tiles under it, black where no tile is held.
  drawArea(context, area) {
    const {x, y} = this.view;
    for (const key of this.tileKeysOver(area)) {
      const tile = this.tiles.get(key);
      if (tile) {
        this.tiles.delete(key);  // seen now: the last to be dropped
        this.tiles.set(key, tile);
        const part = intersection(tile, area);
        context.drawImage(tile.surface, part.x - tile.x, part.y - tile.y, part.width, part.height,
                          part.x - x, part.y - y, part.width, part.height);
      } else {
        const part = intersection(this.tileArea(key), area);
        context.fillStyle = '#000';
        context.fillRect(part.x - x, part.y - y, part.width, part.height);
      }
    }
  }

  // Where the tile of this key lies on the desktop (the last ones cut at its edges).
  tileArea(key) {
    const x = (key % this.tileCols) * this.tileSide;
    const y = Math.floor(key / this.tileCols) * this.tileSide;
    return {
      x,
      y,
      width: Math.min(this.tileSide, this.layout.desktopWidth - x),
      height: Math.min(this.tileSide, this.layout.desktopHeight - y),
    };
  }

  // Lets go of every tile and the preview.
  release() {
    for (const [key, tile] of this.tiles) {
      this.drop(key, tile);
    }
    this.preview?.close();
    this.preview = null;
  }

  * tileKeysOver(area) {
    const firstCol = Math.floor(area.x / this.tileSide);
    const lastCol = Math.floor((area.x + area.width - 1) / this.tileSide);
    const firstRow = Math.floor(area.y / this.tileSide);
    const lastRow = Math.floor((area.y + area.height - 1) / this.tileSide);
    for (let row = firstRow; row <= lastRow; ++row) {
      for (let col = firstCol; col <= lastCol; ++col) {
        yield row * this.tileCols + col;
      }
    }
  }

  // The tile that holds the block, made (black) when it is not held, after dropping the least
  // recently seen tiles outside the view for room.
  tileOf(index) {
    const key = Math.floor(Math.floor(index / this.layout.cols) / this.tileBlocks) * this.tileCols +
        Math.floor((index % this.layout.cols) / this.tileBlocks);
    let tile = this.tiles.get(key);
    if (tile) {
      this.tiles.delete(key);
      this.tiles.set(key, tile);
      return tile;
    }
    const {x, y, width, height} = this.tileArea(key);
    for (const [heldKey, held] of this.tiles) {
      if (this.usedPixels + width * height <= this.budgetPixels) {
        break;
      }
      if (!overlaps(held, this.view)) {
        this.drop(heldKey, held);
      }
    }
    const surface = this.makeSurface(width, height);
    const context = surface.getContext('2d');
    context.fillStyle = '#000';
    context.fillRect(0, 0, width, height);
    tile = {x, y, width, height, surface, context};
    this.tiles.set(key, tile);
    this.usedPixels += width * height;
    return tile;
  }

  // Forgets a tile: its blocks count as not held.
  drop(key, tile) {
    const {cols, rows, blockSize} = this.layout;
    const firstCol = tile.x / blockSize;
    const firstRow = tile.y / blockSize;
    for (let row = firstRow; row < Math.min(rows, firstRow + this.tileBlocks); ++row) {
      for (let col = firstCol; col < Math.min(cols, firstCol + this.tileBlocks); ++col) {
        this.versions[row * cols + col] = 0;
        this.drawn[row * cols + col] = 0;
      }
    }
    // A canvas of no size gives its pixels back at once.
    tile.surface.width = 0;
    tile.surface.height = 0;
    this.tiles.delete(key);
    this.usedPixels -= tile.width * tile.height;
  }
}
