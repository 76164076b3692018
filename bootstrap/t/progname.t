#!/usr/bin/perl
# Settling the program file: _set_progname (TUK_PROGNAME, $0, the current
# directory, PATH, a name inside the private directory) and _fix_progname
# (absolute names through Cwd, or `pwd` without it).
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use Cwd ();
use TukTest qw(scratch_dir spit);
use BootTest qw(load_tuk_library run_bootstrap);

load_tuk_library();
my $scratch = scratch_dir();
my $dir = Cwd::abs_path("$scratch");
mkdir "$dir/$_" for qw(bin other empty priv cwd cwd-with-app);
spit("$dir/$_/app", "#!packed\n") for qw(bin priv cwd-with-app);
spit("$dir/empty/app", '');
spit("$dir/bin/tool.exe", "#!packed\n");

# [name, TUK_PROGNAME, $0, TUK_TEMP, PATH, current directory, expected, platform]
my @cases = (
    ['TUK_PROGNAME with two lines: its first non-empty line',
     "\n\n$dir/bin/app\n$dir/other/app", 'ignored', undef, '', 'cwd', "$dir/bin/app"],
    ['no TUK_PROGNAME: $0', undef, "$dir/bin/app", undef, '', 'cwd', "$dir/bin/app"],
    ['a bare name found on PATH, past an empty file and a missing one',
     undef, 'app', undef, "$dir/empty:$dir/other:$dir/bin", 'cwd', "$dir/bin/app"],
    ['one trailing separator of a PATH entry is removed',
     undef, 'app', undef, "$dir/bin/", 'cwd', "$dir/bin/app"],
    ['a bare name in the current directory',
     undef, 'app', undef, "$dir/bin", 'cwd-with-app', 'app'],
    ['a program inside TUK_TEMP: bare name, PATH entry of TUK_TEMP skipped',
     "$dir/priv/app", 'ignored', "$dir/priv", "$dir/priv:$dir/bin", 'cwd', "$dir/bin/app"],
    ['inside TUK_TEMP the current directory is not searched',
     "$dir/priv/app", 'ignored', "$dir/priv", "$dir/bin", 'cwd-with-app', "$dir/bin/app"],
    ['nothing found: the name stays', undef, 'nowhere', undef, "$dir/bin", 'cwd', 'nowhere'],
    ['an executable suffix is tried first where the platform has one',
     undef, "$dir/bin/tool", undef, '', 'cwd', "$dir/bin/tool.exe", 'cygwin'],
);
for my $case (@cases) {
    my ($name, $progname_env, $zero, $temp, $path, $cwd, $expect, $os) = @$case;
    subtest $name => sub {
        no warnings 'once';
        local %__tuk_pl::Config = __tuk_pl::_platform_config($os // $^O);
        local $ENV{PATH} = $path;
        local $0 = $zero;
        local $ENV{TUK_PROGNAME} = $progname_env;
        delete $ENV{TUK_PROGNAME} unless defined $progname_env;
        local $ENV{TUK_TEMP} = $temp;
        delete $ENV{TUK_TEMP} unless defined $temp;
        chdir "$dir/$cwd" or die;
        __tuk_pl::_set_progname();
        is $__tuk_pl::progname, $expect, 'progname';
        chdir '/';
    };
}

# _fix_progname in a child, where this test's modules are not loaded.
sub fix_progname {
    my (%opt) = @_;
    my $r = run_bootstrap(
        library => 1, cwd => "$dir/cwd", env => { PATH => $opt{path} // '/usr/bin:/bin', %{ $opt{env} || {} } },
        before => $opt{before},
        run => qq{\$__tuk_pl::progname = q{$opt{progname}};
                  \$main::how = defined &Cwd::getcwd ? 'Cwd' : 'pwd';
                  __tuk_pl::_fix_progname();
                  \$ENV{TUK_HOW} = \$main::how;});
    is $r->{status}, 0, 'ran' or diag $r->{err};
    return $r->{state};
}

subtest '_fix_progname: absolute names, $0 as given' => sub {
    my @rows = (
        ['app', "$dir/cwd/./app"],
        ['./app', "$dir/cwd/./app"],
        ['../bin/app', "$dir/cwd/../bin/app"],
        ["$dir/bin/app", "$dir/bin/app"],
    );
    for my $row (@rows) {
        my ($given, $expect) = @$row;
        for my $before ('', 'require Cwd;') {
            my $s = fix_progname(progname => $given, before => $before);
            my $how = $before ? 'Cwd' : 'pwd';
            is $s->{'ENV:TUK_HOW'}, $how, "$given: directory from $how";
            is $s->{progname}, $expect, "$given: progname";
            is $s->{'ENV:TUK_PROGNAME'}, $expect, "$given: TUK_PROGNAME";
            is $s->{zero}, $given, "$given: \$0 unchanged";
        }
    }
    my $s = fix_progname(progname => '', env => { TUK_PROGNAME => 'named' });
    is $s->{zero}, 'named', 'empty progname: TUK_PROGNAME taken for $0';
    is $s->{progname}, "$dir/cwd/./named", 'and made absolute';
};

subtest '_fix_progname without any way to learn the current directory' => sub {
    my $s = fix_progname(progname => 'app', path => '/nonexistent');
    is $s->{progname}, './app', 'the name stays relative instead of becoming "/./app"';
};

done_testing;
