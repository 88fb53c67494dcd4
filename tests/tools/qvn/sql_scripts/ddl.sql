-- Structure statements in order, each error in its turn.
create table if not exists t (id autoinc(integer, increment 2, initialvalue 10) primary key,
  name varchar(20) not null default 'x');
create table if not exists t (a integer);
create table t (a integer);
.indexes t
.schema t
drop table nosuch;
drop table if exists nosuch;
alter table t add (c integer);
alter table t add (c integer);
alter table t add (if not exists c integer, d char(3));
alter table t add column e integer;
alter table t drop c;
alter table t drop column c;
alter table t drop (d);
.schema t
alter table t rename column name to title;
alter table t rename name2 title2;
rename table t to u;
.tables
drop view v;
create view v;
alter index x;
create table w (a foo);
create table w (a varchar);
create table w (a integer, );
create table w (a integer not 5);
create table w (a integer default 1 default 2);
create table w (a integer) x;
create table w a integer;
create;
create unique table w (a integer);
create index i on u (title desc nocase);
.indexes u
create index j on u title;
drop index u.i;
drop index i;
.indexes u
truncate table u;
drop table u;
.tables
