'use strict';
// Runs alone: the grade of a shaped queue is held to one band, page and client alike.
// A deep queue: the page's grade is the client's (shaped-grade.js).
const { LINKS, gradeTest } = require('./shaped-grade');

gradeTest(LINKS.deep);
