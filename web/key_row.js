// The row of keys a phone keyboard lacks, in two pages that wrap into lines on a narrow screen:
// the keys every page shows, and each page's own. The page-turn button says what the other
// page holds.
export class KeyRow {
  // row: the element holding the buttons, each page's own marked data-page="1" or "2";
  // turn: the button that shows the other page, its labels for each page in data-labels,
  // "|" between them.
  constructor(row, turn) {
    this.row = row;
    this.turn = turn;
    this.labels = turn.dataset.labels.split('|');
    turn.addEventListener('click', () => this.show(this.page === 1 ? 2 : 1));
    this.show(1);
  }

  show(page) {
    this.page = page;
    this.row.dataset.page = `${page}`;
    this.turn.textContent = this.labels[page - 1];
  }
}
