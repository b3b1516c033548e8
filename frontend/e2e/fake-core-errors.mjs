// A command failure of the fake core: the page receives `value` as the error, unchanged.
export class CommandError {
  constructor(value) {
    this.value = value;
  }
}
