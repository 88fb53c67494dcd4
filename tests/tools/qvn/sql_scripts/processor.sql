-- How a script is split and run: commands in turn, a later one seeing the
-- effect of an earlier one; an error stops nothing but its own command, and
-- lines without a statement are passed over.
create table t (a integer); insert into t values (1); select * from t;
;
/* only a comment */ ;
banana split;
42;
insert into t values (2); bogus; insert into t values (3);
select * from t;
.headers on
.separator " | "
select * from t;
.headers off
.separator |
.read include.sqlinc
select * from t;
.bogus
insert into t values ('unterminated);
.quit
select * from t;
